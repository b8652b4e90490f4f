// The end of standard output: what a failed write means for the exit status, and the close that
// a program must make itself to hear of a full disk or a closed pipe.
#pragma once

#include "app/ExitStatus.h"

namespace mirevo {

// Standard output could not be written (errno `error`): kOutputClosed for a reader that went away
// (EPIPE), kOutputFailed otherwise.
ExitStatus OutputFailureStatus(int error);

// Flushes and closes standard output, which a program must do itself to hear of a full disk or
// a closed pipe. Returns `status`, or OutputFailureStatus when this fails and `status` does not
// already say that standard output failed; says so on standard error then.
ExitStatus CloseStandardOutput(ExitStatus status);

}  // namespace mirevo
