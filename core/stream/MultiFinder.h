// The occurrences of many search strings at once, for strings of which no two can overlap in any
// text: none holds another, and no proper suffix of one begins another. Two occurrences of
// different strings then never share a byte, so the first one to end is also the leftmost, and
// the leftmost-first, non-overlapping replacement of all of them is the one of each string alone.
// An Aho-Corasick automaton over a breadth-first trie; where the automaton is at its root it
// skips the bytes that begin no string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream/ByteTrie.h"

namespace mirevo {

class MultiFinder {
 public:
  // `strings` must not be empty and none of them empty; with `foldCase` they are folded already
  // and match the input with its ASCII capitals made small.
  MultiFinder(const std::vector<std::string_view>& strings, bool foldCase);
  MultiFinder(const std::vector<std::string>& strings, bool foldCase);
  // The same for the strings whose nodes are `ends` in `whole`, a trie that holds them and maybe
  // other strings, with its suffix links `wholeLinks`: cut out of them, in place, without reading
  // a string.
  MultiFinder(ByteTrie&& whole, std::vector<std::uint32_t>&& wholeLinks,
              const std::vector<std::uint32_t>& ends, bool foldCase);

  // The first occurrence that ends in [p, end), searched from `p` on: its start, with the index
  // of its string in `string`; nullptr where none ends there.
  const char* Find(const char* p, const char* end, std::uint32_t& string) const;

  // How many of the last bytes of [begin, end) begin a string without ending it; with `whole`,
  // also one that ends exactly at `end`.
  std::size_t Hold(const char* begin, const char* end, bool whole) const;

  std::size_t longest() const { return longest_; }
  std::size_t length(std::uint32_t string) const { return lengths_[string]; }

 private:
  // With the trie of the strings made, their ends in `ends`, their lengths in `lengths_`, and
  // its suffix links in `links_`.
  void Finish(const std::vector<std::uint32_t>& ends, bool foldCase);
  unsigned char Byte(char c) const { return fold_[static_cast<unsigned char>(c)]; }
  std::uint32_t Step(std::uint32_t node, unsigned char byte) const;

  ByteTrie trie_;
  std::vector<std::uint32_t> links_;     // suffix links
  std::vector<std::uint32_t> depths_;    // the length of each node's string
  std::vector<std::uint32_t> stringOf_;  // per node: the string that ends there, or kNone
  std::vector<std::uint32_t> lengths_;
  std::size_t longest_ = 0;
  unsigned char fold_[256];
  bool begins_[256];    // the byte, as it is in the input, begins a string
  int onlyFirst_ = -1;  // the one byte that begins every string, where there is one and no fold

  static constexpr std::uint32_t kNone = 0xffffffffu;
};

}  // namespace mirevo
