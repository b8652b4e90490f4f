// The pairs of a run, whichever way they were given, and what their pair file said of them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mirevo {

// Something in a pair file that was probably not meant as it reads: `line` counts from 1, `text`
// says in words what was seen, quoting the file's bytes as they are (escape them for display).
struct PairFileWarning {
  std::size_t line = 0;
  std::string text;
  std::string file = {};  // the pair file as named ("-": standard input); empty where not known
};

// At most this many warnings are kept; one more at the line of the first left out says how
// many were left out.
inline constexpr std::size_t kPairFileMaxWarnings = 100;

// Search and replacement strings in file order; entry i of one belongs to entry i of the other.
// No search string is empty and no string holds a NUL byte. `warnings` are the pair file's, in
// line order; the pairs are the same with or without them.
struct PairList {
  std::vector<std::string> searchStrings;
  std::vector<std::string> replaceStrings;
  std::vector<PairFileWarning> warnings;
  // The pair file's line of each pair, where the pairs come from one file alone; else empty.
  std::vector<std::size_t> lines;

  std::size_t size() const { return searchStrings.size(); }
  bool empty() const { return searchStrings.empty(); }
  void Add(std::string search, std::string replace) {
    searchStrings.push_back(std::move(search));
    replaceStrings.push_back(std::move(replace));
  }
};

}  // namespace mirevo
