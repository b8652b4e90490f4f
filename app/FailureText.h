// The words shown to a user when a run stops on a file error: what failed, on which file, why,
// and what was left where (and whether the temporary file holds anything worth keeping).
#pragma once

#include <string>

#include "core/base/FileError.h"

namespace mirevo {

// A message of a few lines, file names sanitised and shown as DisplayPath shows them. `target` is
// the file whose rewrite failed (may be empty); `workingDir` is where the temporary file lies.
std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir);

}  // namespace mirevo
