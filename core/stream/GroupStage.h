// The stage of many pairs that cannot meet: one pass finds all of their search strings at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/stream/MultiFinder.h"
#include "core/stream/Stage.h"

namespace mirevo {

// Pairs of one level, compiled: their search strings (with -i, folded) and, for each of them,
// its pair, whose replacement is in `replaces`.
struct PairGroup {
  template <class Strings>
  PairGroup(const Strings& searches, bool foldCase, const std::vector<std::string>& replaceStrings)
      : finder(searches, foldCase), replaces(&replaceStrings) {}
  PairGroup(MultiFinder&& made, const std::vector<std::string>& replaceStrings)
      : finder(std::move(made)), replaces(&replaceStrings) {}
  MultiFinder finder;
  std::vector<std::uint32_t> pairs;
  const std::vector<std::string>* replaces;
};

// The Matcher of a group's ScanStage.
class GroupPairs {
 public:
  GroupPairs(const PairGroup& group, MatchOptions match) : group_(&group), word_(match.word) {}

  std::size_t Keep() const { return group_->finder.longest() - 1 + (word_ ? 1 : 0); }
  std::size_t Hold(const char* begin, const char* end) const {
    return group_->finder.Hold(begin, end, word_);
  }
  bool Next(const Region& g, const char* pos, Hit& hit) const;
  void Forget() {}
  void Reset() {}

 private:
  const PairGroup* group_;
  bool word_;
};

}  // namespace mirevo
