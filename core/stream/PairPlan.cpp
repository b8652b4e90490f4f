#include "core/stream/PairPlan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "core/base/FileError.h"
#include "core/stream/AsciiBytes.h"
#include "core/stream/PairLevels.h"

namespace mirevo {

namespace {

std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::unique_ptr<const PairPlan> PairPlan::ForRun(const PairList& pairs, MatchOptions match,
                                                 const std::string& pairFile) {
  try {
    return std::make_unique<const PairPlan>(pairs, match);
  } catch (const std::bad_alloc&) {
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, pairFile, ENOMEM,
                    Leftover::kNothing, "there is not enough memory for its pairs");
  } catch (const RegexError& error) {
    // Front ends refuse such a pattern with its place before a run; this keeps a run that
    // skipped that check from going on.
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, pairFile, 0, Leftover::kNothing,
                    std::string("a pattern is refused at column ") +
                        std::to_string(error.column()) + ": " + error.what());
  }
}

PairPlan::PairPlan(const PairList& pairs, MatchOptions match, bool grouped)
    : id_(NextId()), pairCount_(pairs.size()), match_(match) {
  const std::size_t n = pairs.size();
  if (match.regex) {
    // A pattern may match anything another pair wrote or will search: each one is a level of
    // its own, in pair order.
    patterns_.reserve(n);
    stages_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto pair = static_cast<std::uint32_t>(i);
      patterns_.push_back(std::make_unique<const RegexPattern>(
          pairs.searchStrings[i], pairs.replaceStrings[i], pair, match));
      stages_.push_back(Stage{pair, pairs.searchStrings[i], pairs.replaceStrings[i], nullptr,
                              patterns_.back().get()});
    }
    return;
  }
  if (match.ignoreCase) {
    folded_.reserve(n);
    for (const std::string& search : pairs.searchStrings) folded_.push_back(Folded(search));
  }
  // The search strings as compared.
  const std::vector<std::string>& searches = match.ignoreCase ? folded_ : pairs.searchStrings;
  const auto single = [&](std::size_t i) {
    stages_.push_back(Stage{static_cast<std::uint32_t>(i), searches[i], pairs.replaceStrings[i],
                            nullptr, nullptr});
  };
  if (!grouped || n < kGroupFrom) {
    stages_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) single(i);
    return;
  }
  std::vector<std::uint32_t> levels;
  PairTrie trie;
  if (match.ignoreCase) {
    // With -i a replacement meets what its folded bytes meet.
    std::vector<std::string> foldedReplaces;
    foldedReplaces.reserve(n);
    for (const std::string& replace : pairs.replaceStrings) {
      foldedReplaces.push_back(Folded(replace));
    }
    levels = PairLevels(searches, foldedReplaces, match, &trie);
  } else {
    levels = PairLevels(searches, pairs.replaceStrings, match, &trie);
  }
  // The pairs of each level in pair order, the levels in order.
  std::uint32_t top = 0;
  for (const std::uint32_t level : levels) top = std::max(top, level + 1);
  std::vector<std::size_t> begins(top + 1, 0);
  for (const std::uint32_t level : levels) ++begins[level + 1];
  for (std::uint32_t level = 0; level < top; ++level) begins[level + 1] += begins[level];
  std::vector<std::uint32_t> order(n);
  {
    std::vector<std::size_t> at(begins.begin(), begins.end() - 1);
    for (std::size_t i = 0; i < n; ++i) order[at[levels[i]]++] = static_cast<std::uint32_t>(i);
  }
  levels = {};
  for (std::uint32_t level = 0; level < top; ++level) {
    const std::size_t first = begins[level], last = begins[level + 1];
    if (last - first < kGroupFrom) {
      for (std::size_t k = first; k < last; ++k) single(order[k]);
      continue;
    }
    std::unique_ptr<PairGroup> group;
    if (2 * (last - first) >= n && trie.trie.nodes() != 0) {
      // Most pairs in one level, as in a long list of renames: its finder is cut out of the
      // trie the levels were found with, not made again from the strings.
      std::vector<std::uint32_t> ends;
      ends.reserve(last - first);
      for (std::size_t k = first; k < last; ++k) ends.push_back(trie.ends[2 * order[k]]);
      group = std::make_unique<PairGroup>(
          MultiFinder(std::move(trie.trie), std::move(trie.links), ends, match.ignoreCase),
          pairs.replaceStrings);
      trie = {};
    } else {
      std::vector<std::string_view> levelSearches;
      levelSearches.reserve(last - first);
      for (std::size_t k = first; k < last; ++k) levelSearches.push_back(searches[order[k]]);
      group = std::make_unique<PairGroup>(levelSearches, match.ignoreCase, pairs.replaceStrings);
    }
    group->pairs.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                        order.begin() + static_cast<std::ptrdiff_t>(last));
    stages_.push_back(Stage{0, {}, {}, group.get(), nullptr});
    groups_.push_back(std::move(group));
  }
}

}  // namespace mirevo
