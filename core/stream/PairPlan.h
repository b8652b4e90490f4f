// A run's pairs compiled once: the stages every file's chain is made of, what each searches for
// and writes. It is read-only once made, so every worker and both passes over a file (the look
// and the rewrite) share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/base/PairList.h"
#include "core/stream/GroupStage.h"
#include "core/stream/RegexPattern.h"

namespace mirevo {

class PairPlan {
 public:
  // One stage of the chain: a single pair, or a group of pairs of one level.
  struct Stage {
    std::uint32_t pair;         // its index in the pair list
    std::string_view search;    // as compared: folded with -i
    std::string_view replace;   // as written
    const PairGroup* group;     // for a group: its pairs (the fields above are unset then)
    const RegexPattern* regex;  // with --regex: the pair's pattern (group is unset then)
  };

  // Levels with at least this many pairs run as one stage.
  static constexpr std::size_t kGroupFrom = 4;

  // `pairs` must outlive the plan: it refers to their bytes. With --regex every pair is a stage
  // of its own, its pattern compiled here (RegexError where one is refused). Pairs that cannot meet
  // share a stage (see PairLevels); a level of fewer than kGroupFrom pairs keeps a stage for each,
  // and `grouped` false keeps one for every pair.
  PairPlan(const PairList& pairs, MatchOptions match, bool grouped = true);
  // The plan of a run, before any file is touched: where memory runs out or a pattern is
  // refused, throws FileError for `pairFile` (the pairs' name in messages) instead.
  static std::unique_ptr<const PairPlan> ForRun(const PairList& pairs, MatchOptions match,
                                                const std::string& pairFile);
  PairPlan(const PairPlan&) = delete;
  PairPlan& operator=(const PairPlan&) = delete;

  // In the order the chain runs them.
  const std::vector<Stage>& stages() const { return stages_; }
  std::size_t pairCount() const { return pairCount_; }
  MatchOptions match() const { return match_; }
  // Unique among the plans of the process, so that what was made for one is not taken for
  // another one made later at the same address.
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
  std::size_t pairCount_;
  MatchOptions match_;
  std::vector<std::string> folded_;  // with -i: the search strings as compared
  std::vector<std::unique_ptr<const PairGroup>> groups_;
  std::vector<std::unique_ptr<const RegexPattern>> patterns_;
  std::vector<Stage> stages_;
};

}  // namespace mirevo
