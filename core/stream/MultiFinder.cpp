#include "core/stream/MultiFinder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/stream/AsciiBytes.h"

namespace mirevo {

MultiFinder::MultiFinder(const std::vector<std::string_view>& strings, bool foldCase) {
  std::vector<std::uint32_t> ends;
  trie_ = ByteTrie(strings, ends);
  lengths_.reserve(strings.size());
  for (const std::string_view s : strings) lengths_.push_back(static_cast<std::uint32_t>(s.size()));
  links_ = trie_.SuffixLinks();
  Finish(ends, foldCase);
}

MultiFinder::MultiFinder(const std::vector<std::string>& strings, bool foldCase) {
  std::vector<std::uint32_t> ends;
  trie_ = ByteTrie(strings, ends);
  lengths_.reserve(strings.size());
  for (const std::string& s : strings) lengths_.push_back(static_cast<std::uint32_t>(s.size()));
  links_ = trie_.SuffixLinks();
  Finish(ends, foldCase);
}

MultiFinder::MultiFinder(ByteTrie&& whole, std::vector<std::uint32_t>&& wholeLinks,
                         const std::vector<std::uint32_t>& ends, bool foldCase)
    : trie_(std::move(whole)), links_(std::move(wholeLinks)) {
  const std::uint32_t count = trie_.nodes();
  // The strings' nodes and every node on the way to them (children come after their parents),
  // then each one's number in the part, + 1.
  std::vector<std::uint32_t> kept(count, 0);
  kept[0] = 1;
  for (const std::uint32_t node : ends) kept[node] = 1;
  for (std::uint32_t node = count; node-- > 1;) {
    if (kept[node] != 0) continue;
    for (std::uint32_t child = trie_.firstChild(node); child < trie_.childEnd(node); ++child) {
      if (kept[child] != 0) {
        kept[node] = 1;
        break;
      }
    }
  }
  // A node's link in the part is the longest of its proper ends kept: the first kept node on its
  // chain of links. In node order, since a link comes before its node, so the link's own is
  // already that.
  for (std::uint32_t node = 1; node < count; ++node) {
    const std::uint32_t link = links_[node];
    links_[node] = kept[link] != 0 ? link : links_[link];
  }
  std::uint32_t made = 0;
  for (std::uint32_t& k : kept) k = k != 0 ? ++made : 0;
  for (std::uint32_t node = 0; node < count; ++node) {
    if (kept[node] != 0) links_[kept[node] - 1] = kept[links_[node]] - 1;
  }
  links_.resize(made);
  links_.shrink_to_fit();
  trie_.KeepOnly(kept);
  std::vector<std::uint32_t> partEnds;
  partEnds.reserve(ends.size());
  for (const std::uint32_t node : ends) partEnds.push_back(kept[node] - 1);
  kept = {};
  Finish(partEnds, foldCase);
}

void MultiFinder::Finish(const std::vector<std::uint32_t>& ends, bool foldCase) {
  depths_.assign(trie_.nodes(), 0);
  for (std::uint32_t node = 0; node < trie_.nodes(); ++node) {
    for (std::uint32_t child = trie_.firstChild(node); child < trie_.childEnd(node); ++child) {
      depths_[child] = depths_[node] + 1;
    }
  }
  if (lengths_.empty()) {
    lengths_.reserve(ends.size());
    for (const std::uint32_t node : ends) lengths_.push_back(depths_[node]);
  }
  stringOf_.assign(trie_.nodes(), kNone);
  for (std::size_t i = ends.size(); i-- > 0;) {
    stringOf_[ends[i]] = static_cast<std::uint32_t>(i);  // the first of equal strings
  }
  for (const std::uint32_t length : lengths_) longest_ = std::max<std::size_t>(longest_, length);
  int firsts = 0;
  for (int c = 0; c < 256; ++c) {
    fold_[c] = foldCase ? static_cast<unsigned char>(FoldByte(static_cast<char>(c)))
                        : static_cast<unsigned char>(c);
    begins_[c] = trie_.rootChild(fold_[c]) != 0;
    if (begins_[c]) {
      ++firsts;
      onlyFirst_ = c;
    }
  }
  if (firsts != 1) onlyFirst_ = -1;
}

std::uint32_t MultiFinder::Step(std::uint32_t node, unsigned char byte) const {
  for (;;) {
    const std::uint32_t to = trie_.Child(node, byte);
    if (to != 0 || node == 0) return to;
    node = links_[node];
  }
}

const char* MultiFinder::Find(const char* p, const char* end, std::uint32_t& string) const {
  std::uint32_t node = 0;
  while (p < end) {
    if (node == 0) {
      // Nothing begun: on to the next byte that begins a string.
      if (onlyFirst_ >= 0) {
        p = static_cast<const char*>(std::memchr(p, onlyFirst_, end - p));
        if (p == nullptr) return nullptr;
      } else {
        while (!begins_[static_cast<unsigned char>(*p)]) {
          if (++p == end) return nullptr;
        }
      }
      node = trie_.rootChild(Byte(*p));
    } else {
      node = Step(node, Byte(*p));
    }
    ++p;
    if (stringOf_[node] != kNone) {
      string = stringOf_[node];
      return p - lengths_[string];
    }
  }
  return nullptr;
}

std::size_t MultiFinder::Hold(const char* begin, const char* end, bool whole) const {
  const std::size_t span = std::min<std::size_t>(longest_, end - begin);
  std::uint32_t node = 0;
  for (const char* p = end - span; p < end; ++p) node = Step(node, Byte(*p));
  // The automaton's node is the longest end of the bytes that is in the trie; an end that is a
  // whole string is held only where asked, else its longest end that begins one is.
  while (stringOf_[node] != kNone && !whole) node = links_[node];
  return depths_[node];
}

}  // namespace mirevo
