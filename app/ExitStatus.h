// The program's exit statuses.
#pragma once

namespace mirevo {

enum class ExitStatus : int {
  kSuccess = 0,       // a completed run, Cancel, --help, --version
  kFileError = 1,     // a run that a file error stopped
  kNoMatch = 1,       // no file matched the target: nothing was done
  kUsage = 2,         // arguments that cannot be used, or parameters nobody can supply
  kOutputFailed = 3,  // standard output (the report) could not be written
  // Stopped by a signal during a run: 128 + its number, the status a shell shows for a death by
  // it, which is how the program then ends (EndBySignal).
  kHungUp = 129,        // SIGHUP
  kInterrupted = 130,   // SIGINT, or the desktop's Stop
  kQuit = 131,          // SIGQUIT
  kOutputClosed = 141,  // standard output's reader went away: the status a SIGPIPE death gives
  kTerminated = 143,    // SIGTERM
};

}  // namespace mirevo
