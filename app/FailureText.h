// The words shown to a user when a run stops on a file error: what failed, on which file, why,
// and what was left where (and whether the temporary file holds anything worth keeping).
#pragma once

#include <string>

#include "core/base/FileError.h"
#include "core/run/RunReplacement.h"

namespace mirevo {

// A message of a few lines, file names sanitised and shown as DisplayPath shows them. `target` is
// the file whose rewrite failed (may be empty); `workingDir` is where the temporary file lies.
std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir);

// The words for a run that stopped before its first replacement: every file it would have
// stopped on, with why, and that nothing was changed. Names sanitised.
std::string DescribeBlocked(const RunBlocked& blocked);

}  // namespace mirevo
