// A trie of byte strings laid out breadth first: a node's children are consecutive and in byte
// order, so the trie is a few flat arrays, and the nodes of one depth lie together. It is built
// one depth at a time, each depth's strings grouped under their node by their next byte, without
// comparing whole strings: its cost is the strings' bytes, whatever their order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirevo {

class ByteTrie {
 public:
  ByteTrie() = default;
  // The trie of `strings`; `ends[i]` becomes the node of strings[i] (the root, 0, for an empty
  // one).
  ByteTrie(const std::vector<std::string_view>& strings, std::vector<std::uint32_t>& ends);
  ByteTrie(const std::vector<std::string>& strings, std::vector<std::uint32_t>& ends);
  // The trie of first[0], second[0], first[1], second[1] and so on (of equal sizes): `ends` as
  // for those strings in that order.
  ByteTrie(const std::vector<std::string>& first, const std::vector<std::string>& second,
           std::vector<std::uint32_t>& ends);

  // Keeps only the nodes u with kept[u] != 0, a set that holds every kept node's parent: node u
  // becomes node kept[u] - 1. The trie is cut in place, at the cost of its nodes.
  void KeepOnly(const std::vector<std::uint32_t>& kept);

  std::uint32_t nodes() const { return static_cast<std::uint32_t>(label_.size()); }
  std::uint32_t firstChild(std::uint32_t node) const { return firstChild_[node]; }
  std::uint32_t childEnd(std::uint32_t node) const { return firstChild_[node + 1]; }
  bool leaf(std::uint32_t node) const { return firstChild_[node] == firstChild_[node + 1]; }
  unsigned char label(std::uint32_t node) const { return label_[node]; }
  // The root's child by `byte`, or 0.
  std::uint32_t rootChild(unsigned char byte) const { return rootChild_[byte]; }

  // The child of `node` by `byte`, or 0.
  std::uint32_t Child(std::uint32_t node, unsigned char byte) const {
    if (node == 0) return rootChild_[byte];
    const unsigned char* const labels = label_.data();
    const unsigned char* first = labels + firstChild_[node];
    const unsigned char* const last = labels + firstChild_[node + 1];
    if (last - first > 8) {
      first = std::lower_bound(first, last, byte);
      return first != last && *first == byte ? static_cast<std::uint32_t>(first - labels) : 0;
    }
    for (; first < last; ++first) {
      if (*first >= byte) return *first == byte ? static_cast<std::uint32_t>(first - labels) : 0;
    }
    return 0;
  }

  // For every node the node of the longest proper suffix of its string that is also in the
  // trie (0, the root, where none is): the links an Aho-Corasick automaton follows.
  std::vector<std::uint32_t> SuffixLinks() const;

 private:
  template <class StringAt>
  void Build(std::size_t n, const StringAt& strings, std::vector<std::uint32_t>& ends);

  std::vector<std::uint32_t> firstChild_;  // one more than nodes: where the next node's begin
  std::vector<unsigned char> label_;       // the byte that leads to the node
  std::uint32_t rootChild_[256] = {};
};

}  // namespace mirevo
