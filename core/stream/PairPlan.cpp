#include "core/stream/PairPlan.h"

#include <atomic>

#include "core/stream/AsciiBytes.h"

namespace mirevo {

namespace {

std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

PairPlan::PairPlan(const PairList& pairs, MatchOptions match)
    : id_(NextId()), pairCount_(pairs.size()), match_(match) {
  const std::size_t n = pairs.size();
  if (match.ignoreCase) {
    folded_.reserve(n);
    for (const std::string& search : pairs.searchStrings) folded_.push_back(Folded(search));
  }
  stages_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view search =
        match.ignoreCase ? std::string_view(folded_[i]) : std::string_view(pairs.searchStrings[i]);
    stages_.push_back(Stage{static_cast<std::uint32_t>(i), search, pairs.replaceStrings[i]});
  }
}

}  // namespace mirevo
