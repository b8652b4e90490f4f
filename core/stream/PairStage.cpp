#include "core/stream/PairStage.h"

#include <cstring>
#include <string>

#include "core/stream/AsciiBytes.h"

namespace mirevo {

namespace {

// The occurrences of one stage found ahead, for the thread that runs it: one search call lists
// many where they are dense. Stages on one thread take turns, so the list says whose it is.
struct HitList {
  static constexpr std::size_t kRoom = 256;
  const void* owner = nullptr;
  const char* limit = nullptr;   // the end the occurrences were searched up to
  const char* resume = nullptr;  // where the next search begins: after the last one taken
  std::size_t count = 0;
  std::size_t next = 0;
  bool complete = false;  // no occurrence after the last listed, up to `limit`
  const char* hits[kRoom];
};

HitList& ThreadHits() {
  static thread_local HitList list;
  return list;
}

// With -i, the folded copy of a window of a stage's input, for the thread that runs it.
struct FoldWindow {
  const void* owner = nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  std::string bytes;
};

FoldWindow& ThreadFold() {
  static thread_local FoldWindow window;
  return window;
}

constexpr std::size_t kFoldWindow = 32u << 10;

}  // namespace

std::size_t PlainPair::Hold(const char* begin, const char* end) const {
  const std::size_t longest = std::min<std::size_t>(search_.size() - 1, end - begin);
  // The last bytes that begin like the search string, longest first; past a budget of
  // comparisons, conservatively all that may be needed.
  std::size_t budget = 4 * longest + 64;
  for (const char* from = end - longest;
       (from = static_cast<const char*>(std::memchr(from, search_[0], end - from))) != nullptr;
       ++from) {
    const std::size_t size = static_cast<std::size_t>(end - from);
    if (std::memcmp(from, search_.data(), size) == 0) return size;
    if (budget < size) return longest;
    budget -= size;
  }
  return 0;
}

bool PlainPair::Next(const Region& g, const char* pos, Hit& hit) {
  const std::size_t m = search_.size();
  // The occurrences that start before decideEnd lie within the region.
  const char* const limit = std::min(g.end, g.decideEnd + m - 1);
  HitList& list = ThreadHits();
  if (list.owner != this || list.resume != pos || list.limit != limit) {
    list.owner = this;
    list.limit = limit;
    list.count = list.next = 0;
    list.complete = false;
  }
  if (list.next == list.count) {
    if (list.complete) return false;
    const char* from = pos;
    list.count = ListOccurrences(finder_, m, from, limit, list.hits, HitList::kRoom);
    list.next = 0;
    list.complete = list.count < HitList::kRoom;
    if (list.count == 0) {
      list.resume = pos;
      return false;
    }
  }
  hit = Hit{list.hits[list.next++], m, pair_, replace_};
  list.resume = hit.at + m;
  return true;
}

void PlainPair::Forget() {
  HitList& list = ThreadHits();
  if (list.owner == this) list.owner = nullptr;
}

std::size_t MatchedPair::Hold(const char* begin, const char* end) const {
  // With -w an occurrence that ends with the bytes waits for the byte after it.
  const std::size_t longest = std::min<std::size_t>(Keep(), end - begin);
  const auto same = [&](char a, char b) { return (match_.ignoreCase ? FoldByte(a) : a) == b; };
  std::size_t budget = 4 * longest + 64;
  for (const char* from = end - longest; from < end; ++from) {
    if (!same(*from, search_[0])) continue;
    const std::size_t size = static_cast<std::size_t>(end - from);
    std::size_t i = 1;
    while (i < size && same(from[i], search_[i])) ++i;
    if (i == size) return size;
    if (budget < i) return longest;
    budget -= i;
  }
  return 0;
}

bool MatchedPair::Next(const Region& g, const char* pos, Hit& hit) {
  const std::size_t m = search_.size();
  if (g.end - g.begin < static_cast<std::ptrdiff_t>(m)) return false;
  const char* const stopAt = std::min(g.decideEnd, g.end - m + 1);
  for (const char* p = pos; p < stopAt;) {
    const char* const at = FindMatched(p, stopAt);
    if (at == nullptr) return false;
    if (!match_.word) {
      hit = Hit{at, m, pair_, replace_};
      return true;
    }
    const bool before = at > g.begin ? !IsWordByte(at[-1]) : !g.beforeIsWord;
    const char* const after = at + m;
    if (before && (after == g.end || !IsWordByte(*after))) {
      hit = Hit{at, m, pair_, replace_};
      return true;
    }
    // An occurrence that qualifies begins only just after a byte that is not a word byte.
    p = at;
    while (p < stopAt && IsWordByte(*p)) ++p;
    ++p;
  }
  return false;
}

const char* MatchedPair::FindMatched(const char* p, const char* stopAt) {
  const std::size_t m = search_.size();
  const char* const last = stopAt + m - 1;
  if (!match_.ignoreCase) return finder_.Find(p, last);
  // The bytes are folded a window at a time, the window overlapping the next by |S| - 1 bytes.
  FoldWindow& fold = ThreadFold();
  for (;;) {
    if (fold.owner != this || p < fold.begin || fold.end - p < static_cast<std::ptrdiff_t>(m) ||
        fold.end > last) {
      const std::size_t size = std::min<std::size_t>(last - p, kFoldWindow + m - 1);
      if (fold.bytes.size() < size) fold.bytes.resize(size);
      FoldAscii(p, size, fold.bytes.data());
      fold.owner = this;
      fold.begin = p;
      fold.end = p + size;
    }
    const char* const data = fold.bytes.data();
    const char* const at = finder_.Find(data + (p - fold.begin), data + (fold.end - fold.begin));
    if (at != nullptr) return fold.begin + (at - data);
    if (fold.end == last) return nullptr;
    p = fold.end - m + 1;
  }
}

void MatchedPair::Forget() {
  FoldWindow& fold = ThreadFold();
  if (fold.owner == this) fold.owner = nullptr;
}

void ByteStage::Start(std::uint64_t* counts) {
  ForgetAbsorbed();
  counts_ = counts;
  started_ = false;
  from_ = pos_ = 0;
  replacing_ = {};
  touched_ = false;
}

StepEnd ByteStage::Step(const Piece& in, Output& out, Piece& piece) {
  touched_ = touched_ || in.touched;
  if (!started_) {
    from_ = pos_ = 0;
    started_ = true;
  }
  const char* const base = in.data;
  const char* const end = base + in.size;
  for (;;) {
    if (!replacing_.empty()) {
      const std::size_t part = std::min(replacing_.size(), out.room());
      if (part == 0) return StepEnd::kFull;
      std::memcpy(out.data + out.used, replacing_.data(), part);
      out.used += part;
      replacing_.remove_prefix(part);
      if (!replacing_.empty()) return StepEnd::kFull;
    }
    if (from_ < pos_) {
      // A stretch without occurrences: into the block, or on as it is where it is long.
      const std::size_t size = pos_ - from_;
      if (size <= out.room()) {
        std::memcpy(out.data + out.used, base + from_, size);
        out.used += size;
      } else if (size >= out.pieceFrom) {
        if (out.used > 0) return StepEnd::kFull;
        piece = Piece{base + from_, size, touched_};
        from_ = pos_;
        return StepEnd::kPiece;
      } else {
        const std::size_t part = out.room();
        std::memcpy(out.data + out.used, base + from_, part);
        out.used += part;
        from_ += part;
        return StepEnd::kFull;
      }
      from_ = pos_;
    }
    if (pos_ == in.size) {
      started_ = false;
      return StepEnd::kConsumed;
    }
    const char* pos = base + pos_;
    if (end - pos >= 64 && out.capacity >= pair_.ChunkRoom()) {
      if (out.room() < pair_.ChunkRoom()) return StepEnd::kFull;
      const char* from = base + from_;
      char* to = out.data + out.used;
      const char* const next = ReplaceByteRun(pair_, from, pos, end, to, out.data + out.capacity,
                                              counts_[index_], touched_);
      const bool moved = next != pos || from != base + from_;
      from_ = static_cast<std::size_t>(from - base);
      pos_ = static_cast<std::size_t>(next - base);
      out.used = static_cast<std::size_t>(to - out.data);
      if (moved) continue;
    }
    // The last bytes, or a block too small for the scan's chunks: one occurrence at a time.
    const void* const found = std::memchr(pos, pair_.search, end - pos);
    if (found == nullptr) {
      pos_ = in.size;
      continue;
    }
    pos_ = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    if (from_ < pos_) continue;  // the bytes before it go first
    touched_ = true;
    ++counts_[index_];
    replacing_ = replace_;
    from_ = pos_ = pos_ + 1;
  }
}

StepEnd ByteStage::Finish(Output& /*out*/, Piece& /*piece*/) { return StepEnd::kConsumed; }

}  // namespace mirevo
