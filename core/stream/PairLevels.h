// Which pairs of a chain can meet: the level of every pair, one after the highest earlier pair it
// interacts with. The pairs of one level cannot meet in any input, so one pass that replaces all
// of them at once (leftmost first, none overlapping) gives what they give one after another, and
// a pair may run before an earlier one of a higher level. HACKING.md says when two pairs
// interact and why that is enough.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/stream/ByteTrie.h"

namespace mirevo {

// The trie the levels were found with, of every search string and replacement, so that a
// group's finder can be cut out of it instead of made again.
struct PairTrie {
  ByteTrie trie;
  std::vector<std::uint32_t> links;  // its suffix links
  // The node of each string: pair t / 2's search string where t is even, its replacement where
  // t is odd (the root for an empty one).
  std::vector<std::uint32_t> ends;
};

// `search` and `replace` hold the pairs' strings in chain order, each as compared (with -i,
// folded); no search string is empty. Found without comparing every pair with every other: one
// trie of all the strings, with the links of an Aho-Corasick automaton, tells each string which
// others lie inside it, begin where it ends or end where it begins.
// With `keep`, the trie is handed out there.
std::vector<std::uint32_t> PairLevels(const std::vector<std::string>& search,
                                      const std::vector<std::string>& replace, MatchOptions match,
                                      PairTrie* keep = nullptr);

}  // namespace mirevo
