#include "core/stream/ByteTrie.h"

#include <utility>

namespace mirevo {

namespace {

// A string still going at the current depth, and its node there.
struct Going {
  std::uint32_t string;
  std::uint32_t node;
};

// Sorts `run` by the byte each string has at the current depth.
void SortByByte(Going* run, std::size_t size, const std::vector<unsigned char>& byteOf,
                std::vector<Going>& scratch) {
  if (size <= 32) {
    for (std::size_t i = 1; i < size; ++i) {
      const Going going = run[i];
      const unsigned char key = byteOf[going.string];
      std::size_t j = i;
      for (; j > 0 && byteOf[run[j - 1].string] > key; --j) run[j] = run[j - 1];
      run[j] = going;
    }
    return;
  }
  std::size_t counts[257] = {};
  for (std::size_t i = 0; i < size; ++i) ++counts[byteOf[run[i].string] + 1];
  for (std::size_t b = 1; b < 257; ++b) counts[b] += counts[b - 1];
  scratch.resize(size);
  for (std::size_t i = 0; i < size; ++i) scratch[counts[byteOf[run[i].string]]++] = run[i];
  std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size), run);
}

}  // namespace

ByteTrie::ByteTrie(const std::vector<std::string_view>& strings, std::vector<std::uint32_t>& ends) {
  const std::size_t n = strings.size();
  ends.assign(n, 0);
  // At most a node for every byte: reserved, so the arrays are never copied as they grow.
  std::size_t bytes = 0;
  for (const std::string_view s : strings) bytes += s.size();
  label_.reserve(bytes + 1);
  firstChild_.reserve(bytes + 2);
  label_.push_back(0);
  std::vector<Going> going;            // grouped by node, in node order
  std::vector<std::uint32_t> byIndex;  // the same strings in the order given, for reading
  for (std::size_t i = 0; i < n; ++i) {
    if (strings[i].empty()) continue;
    going.push_back(Going{static_cast<std::uint32_t>(i), 0});
    byIndex.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<unsigned char> byteOf(n);
  std::vector<Going> next, scratch;
  next.reserve(going.size());
  std::uint32_t levelBegin = 0, levelEnd = 1;
  for (std::uint32_t depth = 0; levelBegin < levelEnd; ++depth) {
    // The bytes at this depth, read in the strings' own order.
    std::size_t kept = 0;
    for (const std::uint32_t i : byIndex) {
      byteOf[i] = static_cast<unsigned char>(strings[i][depth]);
      if (strings[i].size() > depth + 1) byIndex[kept++] = i;
    }
    byIndex.resize(kept);
    next.clear();
    std::size_t j = 0;
    for (std::uint32_t node = levelBegin; node < levelEnd; ++node) {
      firstChild_.push_back(static_cast<std::uint32_t>(label_.size()));
      std::size_t k = j;
      while (k < going.size() && going[k].node == node) ++k;
      SortByByte(going.data() + j, k - j, byteOf, scratch);
      int last = -1;
      for (; j < k; ++j) {
        const std::uint32_t i = going[j].string;
        const unsigned char byte = byteOf[i];
        if (byte != last) {
          label_.push_back(byte);
          last = byte;
          if (node == 0) rootChild_[byte] = static_cast<std::uint32_t>(label_.size() - 1);
        }
        const std::uint32_t child = static_cast<std::uint32_t>(label_.size() - 1);
        if (strings[i].size() == depth + 1) {
          ends[i] = child;
        } else {
          next.push_back(Going{i, child});
        }
      }
    }
    going.swap(next);
    levelBegin = levelEnd;
    levelEnd = static_cast<std::uint32_t>(label_.size());
  }
  firstChild_.push_back(static_cast<std::uint32_t>(label_.size()));
}

std::vector<std::uint32_t> ByteTrie::SuffixLinks() const {
  const std::uint32_t count = nodes();
  std::vector<std::uint32_t> links(count, 0);
  for (std::uint32_t node = 1; node < count; ++node) {
    for (std::uint32_t child = firstChild_[node]; child < firstChild_[node + 1]; ++child) {
      const unsigned char byte = label_[child];
      std::uint32_t from = links[node];
      for (;;) {
        const std::uint32_t to = Child(from, byte);
        if (to != 0 || from == 0) {
          links[child] = to;
          break;
        }
        from = links[from];
      }
    }
  }
  return links;
}

}  // namespace mirevo
