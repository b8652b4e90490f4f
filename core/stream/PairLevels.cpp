#include "core/stream/PairLevels.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/stream/AsciiBytes.h"
#include "core/stream/ByteTrie.h"

namespace mirevo {

namespace {

// The highest level noted of the earlier pairs' search strings and of their replacements, each
// as level + 1, so that 0 says none.
struct Seen {
  std::uint32_t search = 0;
  std::uint32_t replace = 0;
};

// A search string meets both kinds of string; a replacement meets only search strings: two
// replacements never meet, since nothing searches for either.
std::uint32_t Meets(const Seen& seen, bool isSearch) {
  return isSearch ? std::max(seen.search, seen.replace) : seen.search;
}

void Note(Seen& seen, bool isSearch, std::uint32_t mark) {
  std::uint32_t& value = isSearch ? seen.search : seen.replace;
  value = std::max(value, mark);
}

// What a node of the trie of all strings is.
enum : unsigned char {
  kEnd = 1,        // a string ends here
  kSuffix = 2,     // its string is a proper end of some string
  kInside = 4,     // the string ending here lies inside another one, at its start or further on
  kTangled = 8,    // a string ending here holds another, or one of its starts is another's end
  kHasInner = 16,  // a string ends at a proper end of its string
  kLinked = 32,    // its string is a proper end of another node's
  kShared = 64,    // more than one string ends here
};

struct Touched {
  std::uint32_t node;
  bool isSearch;
};

// -w: where a pair's replacement makes a byte beside it a word byte or not where its search
// string's byte was the other (an empty one leaves the neighbour of the occurrence, which is no
// word byte since the occurrence counted).
struct WordEdges {
  bool firstTurns;  // at the first byte: the occurrence's left neighbour's right neighbour
  bool lastTurns;
  bool firstNonWord;  // the search string's first byte is no word byte
  bool lastNonWord;
};

WordEdges EdgesOf(std::string_view search, std::string_view replace) {
  const bool firstWord = !replace.empty() && IsWordByte(replace.front());
  const bool lastWord = !replace.empty() && IsWordByte(replace.back());
  return WordEdges{IsWordByte(search.front()) != firstWord, IsWordByte(search.back()) != lastWord,
                   !IsWordByte(search.front()), !IsWordByte(search.back())};
}

}  // namespace

std::vector<std::uint32_t> PairLevels(const std::vector<std::string>& search,
                                      const std::vector<std::string>& replace, MatchOptions match,
                                      PairTrie* keep) {
  const std::size_t n = search.size();
  // String t is a search string where t is even, a replacement where odd, of pair t / 2.
  const auto string = [&](std::size_t t) {
    return std::string_view(t % 2 == 0 ? search[t / 2] : replace[t / 2]);
  };
  PairTrie made;
  made.trie = ByteTrie(search, replace, made.ends);
  made.links = made.trie.SuffixLinks();
  const ByteTrie& trie = made.trie;
  const std::vector<std::uint32_t>& links = made.links;
  const std::vector<std::uint32_t>& ends = made.ends;
  const std::uint32_t nodes = trie.nodes();

  std::vector<unsigned char> flags(nodes, 0);
  for (std::size_t t = 0; t < 2 * n; ++t) {
    if (string(t).empty()) continue;
    unsigned char& f = flags[ends[t]];
    if ((f & kEnd) != 0) f |= kShared;
    f |= kEnd;
  }
  // Nodes come after their links.
  for (std::uint32_t u = 1; u < nodes; ++u) {
    const std::uint32_t link = links[u];
    if (link == 0) continue;
    flags[link] |= kLinked;
    if ((flags[link] & (kEnd | kHasInner)) != 0) flags[u] |= kHasInner;
  }
  for (std::uint32_t u = 1; u < nodes; ++u) {
    if ((flags[u] & kEnd) != 0 && ((flags[u] & kLinked) != 0 || !trie.leaf(u))) {
      flags[u] |= kInside;
    }
  }
  for (std::uint32_t u = 1; u < nodes; ++u) {
    if ((flags[u] & kEnd) == 0) continue;
    for (std::uint32_t v = links[u]; v != 0 && (flags[v] & kSuffix) == 0; v = links[v]) {
      flags[v] |= kSuffix;
    }
  }
  for (std::uint32_t p = 0; p < nodes; ++p) {
    const bool fromParent = p != 0 && (flags[p] & (kEnd | kTangled)) != 0;
    for (std::uint32_t c = trie.firstChild(p); c < trie.childEnd(p); ++c) {
      if (fromParent || (flags[c] & (kHasInner | kSuffix)) != 0) flags[c] |= kTangled;
    }
  }

  // Strings equal to the node's, where another string can look: only a node where more than one
  // string ends, or whose string lies inside another, is ever looked at twice.
  std::unordered_map<std::uint32_t, Seen> endsHere;
  const auto seen = [&](std::uint32_t node, bool isSearch) -> std::uint32_t {
    if ((flags[node] & (kShared | kInside)) == 0) return 0;
    const auto it = endsHere.find(node);
    return it == endsHere.end() ? 0 : Meets(it->second, isSearch);
  };
  std::unordered_map<std::uint32_t, Seen> holding;   // strings that hold the node's string
  std::unordered_map<std::uint32_t, Seen> endingIn;  // strings with the node's as a proper end
  std::unordered_map<std::uint32_t, Seen> starting;  // strings that begin with the node's
  // Pairs with an empty replacement, and with a search string a join can make (two bytes or more).
  std::uint32_t emptyReplacement = 0, longSearch = 0;
  std::uint32_t firstTurns = 0, lastTurns = 0, firstNonWord = 0, lastNonWord = 0;
  std::uint32_t floor = 0;    // every later pair goes at least this high
  std::uint32_t highest = 0;  // the highest level so far, + 1
  std::vector<Touched> inside, endings, starts;
  std::vector<std::uint32_t> levels(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::uint32_t need = 0;  // the highest level + 1 of an earlier pair it interacts with
    bool everything = false;
    for (int side = 0; side < 2 && !everything; ++side) {
      const std::string_view z = string(2 * j + side);
      if (z.empty()) continue;
      const bool isSearch = side == 0;
      const std::uint32_t u = ends[2 * j + side];
      need = std::max(need, seen(u, isSearch));
      if ((flags[u] & kInside) != 0) {
        if (const auto it = holding.find(u); it != holding.end()) {
          need = std::max(need, Meets(it->second, isSearch));
        }
      }
      if ((flags[u] & kTangled) != 0) {
        // Every start of the string: the strings that end there lie inside it, and where a start
        // is another string's end, the two overlap.
        std::size_t budget = 16 * z.size() + 256;
        std::uint32_t v = 0;
        for (std::size_t d = 0; d < z.size() && !everything; ++d) {
          v = trie.Child(v, static_cast<unsigned char>(z[d]));
          if (v != u && (flags[v] & kEnd) != 0) {
            need = std::max(need, seen(v, isSearch));
            inside.push_back(Touched{v, isSearch});
          }
          for (std::uint32_t w = (flags[v] & kHasInner) != 0 ? links[v] : 0; w != 0; w = links[w]) {
            if (budget-- == 0) {
              // Too many strings inside one another to list: it meets every pair.
              everything = true;
              break;
            }
            if ((flags[w] & kEnd) == 0) continue;
            need = std::max(need, seen(w, isSearch));
            inside.push_back(Touched{w, isSearch});
          }
          if ((flags[v] & kSuffix) != 0) {
            if (const auto it = endingIn.find(v); it != endingIn.end()) {
              need = std::max(need, Meets(it->second, isSearch));
            }
            starts.push_back(Touched{v, isSearch});
          }
        }
      }
      // Every proper end of the string that begins another.
      for (std::uint32_t w = links[u]; w != 0; w = links[w]) {
        if (const auto it = starting.find(w); it != starting.end()) {
          need = std::max(need, Meets(it->second, isSearch));
        }
        endings.push_back(Touched{w, isSearch});
      }
    }
    const std::string_view s = search[j];
    const std::string_view r = replace[j];
    // An empty replacement joins the bytes on either side of each occurrence.
    if (s.size() >= 2) need = std::max(need, emptyReplacement);
    if (r.empty()) need = std::max(need, longSearch);
    WordEdges edges{};
    if (match.word) {
      edges = EdgesOf(s, r);
      if (edges.firstNonWord) need = std::max(need, lastTurns);
      if (edges.lastNonWord) need = std::max(need, firstTurns);
      if (edges.lastTurns) need = std::max(need, firstNonWord);
      if (edges.firstTurns) need = std::max(need, lastNonWord);
    }
    std::uint32_t level = std::max(floor, need);
    if (everything) {
      level = std::max(level, highest);
      floor = level + 1;
    }
    levels[j] = level;
    highest = std::max(highest, level + 1);
    const std::uint32_t mark = level + 1;
    for (int side = 0; side < 2; ++side) {
      const std::uint32_t u = ends[2 * j + side];
      if ((side == 0 || !r.empty()) && (flags[u] & (kShared | kInside)) != 0) {
        Note(endsHere[u], side == 0, mark);
      }
    }
    for (const Touched& t : inside) Note(holding[t.node], t.isSearch, mark);
    for (const Touched& t : endings) Note(endingIn[t.node], t.isSearch, mark);
    for (const Touched& t : starts) Note(starting[t.node], t.isSearch, mark);
    inside.clear();
    endings.clear();
    starts.clear();
    if (r.empty()) emptyReplacement = std::max(emptyReplacement, mark);
    if (s.size() >= 2) longSearch = std::max(longSearch, mark);
    if (match.word) {
      if (edges.firstTurns) firstTurns = std::max(firstTurns, mark);
      if (edges.lastTurns) lastTurns = std::max(lastTurns, mark);
      if (edges.firstNonWord) firstNonWord = std::max(firstNonWord, mark);
      if (edges.lastNonWord) lastNonWord = std::max(lastNonWord, mark);
    }
  }
  if (keep != nullptr) *keep = std::move(made);
  return levels;
}

}  // namespace mirevo
