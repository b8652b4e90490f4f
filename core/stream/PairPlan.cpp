#include "core/stream/PairPlan.h"

#include "core/stream/AsciiBytes.h"

namespace mirevo {

PairPlan::PairPlan(const PairList& pairs, MatchOptions match)
    : pairCount_(pairs.size()), match_(match) {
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
