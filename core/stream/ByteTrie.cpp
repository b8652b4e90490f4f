#include "core/stream/ByteTrie.h"

#include <algorithm>
#include <utility>

namespace mirevo {

namespace {

// A run of strings under one node shorter than this is sorted in place; a longer one is counted
// by byte and its strings scattered into the next depth's list.
constexpr std::size_t kCountedRun = 48;

}  // namespace

template <class StringAt>
void ByteTrie::Build(std::size_t n, const StringAt& strings, std::vector<std::uint32_t>& ends) {
  ends.assign(n, 0);
  // At most a node for every byte: reserved, so the arrays are not copied as they grow; for a
  // long list only as far as 16 million nodes, room that would mostly stay unused.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += strings(i).size();
  const std::size_t room = std::min<std::size_t>(bytes, std::size_t{1} << 24);
  label_.reserve(room + 1);
  firstChild_.reserve(room + 2);
  label_.push_back(0);
  // The strings still going at the current depth, grouped by their node in node order, and how
  // many there are under each node of the depth.
  std::vector<std::uint32_t> going, next;
  std::vector<std::uint32_t> under{0}, nextUnder;
  std::vector<std::uint32_t> byIndex;  // the same strings in the order given, for reading
  for (std::size_t i = 0; i < n; ++i) {
    if (strings(i).empty()) continue;
    going.push_back(static_cast<std::uint32_t>(i));
  }
  under[0] = static_cast<std::uint32_t>(going.size());
  byIndex = going;
  next.reserve(going.size());
  // The byte of each string at this depth, and whether the string ends with it: read in the
  // strings' own order, so that the grouping below, in node order, touches no string.
  std::vector<unsigned char> byteOf(n);
  std::vector<unsigned char> endsHere(n);
  std::uint32_t levelBegin = 0, levelEnd = 1;
  for (std::uint32_t depth = 0; levelBegin < levelEnd; ++depth) {
    std::size_t kept = 0;
    for (const std::uint32_t i : byIndex) {
      const std::string_view s = strings(i);
      byteOf[i] = static_cast<unsigned char>(s[depth]);
      endsHere[i] = s.size() == depth + 1;
      if (s.size() > depth + 1) byIndex[kept++] = i;
    }
    byIndex.resize(kept);
    next.resize(kept);
    nextUnder.clear();
    std::size_t j = 0, placed = 0;
    for (std::uint32_t node = levelBegin; node < levelEnd; ++node) {
      firstChild_.push_back(static_cast<std::uint32_t>(label_.size()));
      std::uint32_t* const run = going.data() + j;
      const std::size_t size = under[node - levelBegin];
      j += size;
      if (size == 0) continue;
      const auto child = [&](unsigned char byte) {
        label_.push_back(byte);
        if (node == 0) rootChild_[byte] = static_cast<std::uint32_t>(label_.size() - 1);
        nextUnder.push_back(0);
        return static_cast<std::uint32_t>(label_.size() - 1);
      };
      if (size == 1) {
        // One string under the node, as at the end of most strings: its next node alone.
        const std::uint32_t i = run[0];
        const std::uint32_t made = child(byteOf[i]);
        if (endsHere[i] != 0) {
          ends[i] = made;
        } else {
          next[placed++] = i;
          nextUnder.back() = 1;
        }
        continue;
      }
      if (size < kCountedRun) {
        for (std::size_t a = 1; a < size; ++a) {
          const std::uint32_t string = run[a];
          const unsigned char key = byteOf[string];
          std::size_t b = a;
          for (; b > 0 && byteOf[run[b - 1]] > key; --b) run[b] = run[b - 1];
          run[b] = string;
        }
        int last = -1;
        std::uint32_t made = 0;
        for (std::size_t a = 0; a < size; ++a) {
          const std::uint32_t i = run[a];
          if (byteOf[i] != last) {
            last = byteOf[i];
            made = child(byteOf[i]);
          }
          if (endsHere[i] != 0) {
            ends[i] = made;
          } else {
            next[placed++] = i;
            ++nextUnder.back();
          }
        }
        continue;
      }
      std::uint32_t counts[256] = {};
      bool present[256] = {};
      for (std::size_t a = 0; a < size; ++a) {
        const std::uint32_t i = run[a];
        present[byteOf[i]] = true;
        counts[byteOf[i]] += endsHere[i] == 0 ? 1 : 0;
      }
      std::uint32_t made[256];
      std::uint32_t at[256];
      for (int byte = 0; byte < 256; ++byte) {
        if (!present[byte]) continue;
        made[byte] = child(static_cast<unsigned char>(byte));
        nextUnder.back() = counts[byte];
        at[byte] = static_cast<std::uint32_t>(placed);
        placed += counts[byte];
      }
      for (std::size_t a = 0; a < size; ++a) {
        const std::uint32_t i = run[a];
        if (endsHere[i] != 0) {
          ends[i] = made[byteOf[i]];
        } else {
          next[at[byteOf[i]]++] = i;
        }
      }
    }
    going.swap(next);
    under.swap(nextUnder);
    levelBegin = levelEnd;
    levelEnd = static_cast<std::uint32_t>(label_.size());
  }
  firstChild_.push_back(static_cast<std::uint32_t>(label_.size()));
}

ByteTrie::ByteTrie(const std::vector<std::string_view>& strings, std::vector<std::uint32_t>& ends) {
  Build(
      strings.size(), [&](std::size_t i) { return strings[i]; }, ends);
}

ByteTrie::ByteTrie(const std::vector<std::string>& strings, std::vector<std::uint32_t>& ends) {
  Build(
      strings.size(), [&](std::size_t i) { return std::string_view(strings[i]); }, ends);
}

ByteTrie::ByteTrie(const std::vector<std::string>& first, const std::vector<std::string>& second,
                   std::vector<std::uint32_t>& ends) {
  Build(
      2 * first.size(),
      [&](std::size_t i) { return std::string_view(i % 2 == 0 ? first[i / 2] : second[i / 2]); },
      ends);
}

void ByteTrie::KeepOnly(const std::vector<std::uint32_t>& kept) {
  const std::uint32_t count = nodes();
  // Kept nodes keep their order, so the part is breadth first too, and the kept children of the
  // kept nodes follow each other in their parents' order: a node's first child is one past the
  // kept children of the nodes before it. Every write goes to a place already read.
  std::uint32_t made = 0, children = 1;
  for (std::uint32_t u = 0; u < count; ++u) {
    if (kept[u] == 0) continue;
    const std::uint32_t first = firstChild_[u], end = firstChild_[u + 1];
    label_[made] = label_[u];
    firstChild_[made] = children;
    for (std::uint32_t c = first; c < end; ++c) children += kept[c] != 0 ? 1 : 0;
    ++made;
  }
  firstChild_[made] = made;
  label_.resize(made);
  label_.shrink_to_fit();
  firstChild_.resize(made + 1);
  firstChild_.shrink_to_fit();
  for (std::uint32_t& child : rootChild_)
    child = child != 0 && kept[child] != 0 ? kept[child] - 1 : 0;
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
