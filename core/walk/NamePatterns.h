// The name patterns of a run: the target's and --include's, which take a file by its name, and
// --exclude's, which leave out a file or a directory on its way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/walk/NameMatch.h"

namespace mirevo {

// Which of the run's name patterns take a file, and which have taken any name so far.
class NamePatterns {
 public:
  NamePatterns(const std::string& targetPattern, const std::vector<std::string>& includes) {
    if (!targetPattern.empty()) patterns_.push_back(targetPattern);
    patterns_.insert(patterns_.end(), includes.begin(), includes.end());
    matched_.assign(patterns_.size(), false);
  }

  // No pattern at all (a list without --include) takes every name.
  bool Take(std::string_view name) {
    bool taken = patterns_.empty();
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      // Once taken, only the patterns not yet seen to match are tried, for the report.
      if ((!taken || !matched_[i]) && MatchName(patterns_[i], name)) {
        taken = true;
        matched_[i] = true;
      }
    }
    return taken;
  }

  std::vector<std::string> Unmatched() const { return Those(false); }
  std::vector<std::string> Matched() const { return Those(true); }

 private:
  std::vector<std::string> Those(bool matched) const {
    std::vector<std::string> those;
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
      if (matched_[i] == matched) those.push_back(patterns_[i]);
    }
    return those;
  }

  std::vector<std::string> patterns_;
  std::vector<bool> matched_;
};

// Whether `name` matches one of `patterns` (--exclude's).
inline bool MatchesAny(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [name](const std::string& pattern) { return MatchName(pattern, name); });
}

}  // namespace mirevo
