// The words shown to a user when a run stops on a file error: what failed, on which file, why,
// and what was left where (and whether the temporary file holds anything worth keeping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/FileError.h"
#include "core/run/RunReplacement.h"

namespace mirevo {

// A message of a few lines, file names sanitised and shown as DisplayPath shows them. `target` is
// the file whose rewrite failed (may be empty); `workingDir` is where the temporary file lies.
std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir);

// The words for a run that stopped before its first replacement: every file it would have
// stopped on, with why, and that nothing was changed. Names sanitised and shown as DisplayPath
// shows them from `workingDir`.
std::string DescribeBlocked(const RunBlocked& blocked, const std::string& workingDir = {});

// What a completed run did, in one line: "3 files changed, 12 replacements", "1 of 4 files
// changed, 2 replacements", "No file changed".
std::string DoneText(std::uint64_t files, std::uint64_t changed, std::uint64_t replacements);

// The files a run changed, in the order it changed them, for the account of a run that did not
// finish: the first kNamed are kept by name, the rest counted.
class ChangedFiles {
 public:
  static constexpr std::size_t kNamed = 10;

  void Add(const std::string& path) {
    if (first_.size() < kNamed) first_.push_back(path);
    ++count_;
  }
  std::size_t count() const { return count_; }
  const std::vector<std::string>& first() const { return first_; }

  // A heading with the count and `when` ("3 files were changed before the stop:"), then one line
  // a file ("  docs/a.txt"), named as DisplayPath shows them and escaped, then "  and 5 more".
  // Empty when none changed.
  std::string Text(std::string_view when, const std::string& workingDir) const;

 private:
  std::vector<std::string> first_;
  std::size_t count_ = 0;
};

// What the run found of the hidden files a killed run leaves beside its targets, one message a
// file: the ones taken back said once, the others named with what to do. Names as DisplayPath
// shows them, escaped.
std::vector<std::string> StrayFileMessages(const std::vector<StrayFile>& strays,
                                           const std::string& workingDir);

// How many files a run that stopped early had already changed: "No file had been changed yet.",
// "1 file had already been changed.", "3 files had already been changed."
std::string ChangedSoFarText(std::uint64_t changed);

}  // namespace mirevo
