// The words shown to a user when a run stops on a file error: what failed, on which file, why,
// and what was left where (and whether the temporary file holds anything worth keeping).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/FileError.h"
#include "core/run/RunReplacement.h"

namespace mirevo {

// A message of a few lines, file names sanitised and shown as DisplayPath shows them. `target` is
// the file whose rewrite failed (may be empty); `workingDir` is where the temporary file lies.
std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir);

// The words for a run that stopped before its first replacement: every file it would have
// stopped on, with why, and that nothing was changed. Names sanitised, and relative to
// `workingDir` where they lie below it.
std::string DescribeBlocked(const RunBlocked& blocked, const std::string& workingDir = {});

// What a completed run did, in one line: "3 files changed, 12 replacements", "1 of 4 files
// changed, 2 replacements", "No file changed".
std::string DoneText(std::uint64_t files, std::uint64_t changed, std::uint64_t replacements);

// How many files a run that stopped early had already changed: "No file had been changed yet.",
// "1 file had already been changed.", "3 files had already been changed."
std::string ChangedSoFarText(std::uint64_t changed);

}  // namespace mirevo
