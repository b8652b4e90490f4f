#include "core/stream/StreamReplace.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo {

namespace {

// Finds the occurrences of one search string, left to right and without overlap. Candidates are
// the positions where the first and the last byte of the search string both fit, tested 32
// positions at a time; only those are compared in full. That rarely happens by chance, and a
// search string of one repeated byte with a different last one ("aaa...ab" over "aaa...") has no
// candidates at all. Inputs that make many candidates fail late (long runs that match the search
// string but for its middle) would cost time in proportion to the search string's length, so
// after too many failed comparisons the rest of the stream goes to glibc's memmem, which is
// linear in every case.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle) {}

  // The first occurrence that starts in [p, end - |needle|], or nullptr.
  const char* Find(const char* p, const char* end) {
    const std::size_t m = needle_.size();
    if (m == 1) return static_cast<const char*>(std::memchr(p, needle_[0], end - p));
    if (filter_) {
      const char* hit = ByFilter(p, end);
      if (filter_) return hit;
    }
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    return static_cast<const char*>(memmem(p, end - p, needle_.data(), m));
  }

 private:
  // The full comparison once both end bytes fit.
  bool Verify(const char* at) {
    const std::size_t inner = needle_.size() - 2;
    if (inner <= 8) {
      // A short search string: a call of memcmp would cost more than the comparison.
      std::size_t i = 1;
      while (i <= inner && at[i] == needle_[i]) ++i;
      if (i > inner) return true;
    } else if (std::memcmp(at + 1, needle_.data() + 1, inner) == 0) {
      return true;
    }
    failedBytes_ += needle_.size();
    return false;
  }

  // Returns the occurrence found, or nullptr at the end or where it gave up the filter (filter_
  // is then false and `p` where the search must go on).
  const char* ByFilter(const char*& p, const char* end) {
    const std::size_t m = needle_.size();
    if (static_cast<std::size_t>(end - p) < m) return nullptr;
    const char* const last = end - m + 1;  // candidate starts are [p, last)
    const char first = needle_[0];
    const char final = needle_[m - 1];
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i finals = _mm_set1_epi8(final);
    while (last - p >= 32) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m + 15));
      const std::uint32_t lo = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a0, firsts), _mm_cmpeq_epi8(b0, finals))));
      const std::uint32_t hi = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a1, firsts), _mm_cmpeq_epi8(b1, finals))));
      for (std::uint32_t mask = lo | (hi << 16); mask != 0; mask &= mask - 1) {
        const char* at = p + __builtin_ctz(mask);
        if (Verify(at)) {
          scanned_ += static_cast<std::uint64_t>(at - p);
          return at;
        }
      }
      scanned_ += 32;
      p += 32;
      // More than about 4 failed bytes for each byte scanned, past a fixed allowance.
      if (failedBytes_ > kFailedAllowance && failedBytes_ - kFailedAllowance > 4 * scanned_) {
        filter_ = false;
        return nullptr;
      }
    }
#endif
    for (; p < last; ++p) {
      if (p[0] == first && p[m - 1] == final && Verify(p)) return p;
    }
    return nullptr;
  }

  static constexpr std::uint64_t kFailedAllowance = 1 << 16;
#if defined(__SSE2__)
  static constexpr bool kFilter = true;
#else
  static constexpr bool kFilter = false;  // a byte-wise filter is no faster than memmem
#endif

  std::string_view needle_;
  bool filter_ = kFilter;
  std::uint64_t scanned_ = 0;
  std::uint64_t failedBytes_ = 0;
};

// Lists the occurrences that start in [pos, end - |needle|], at most `room` of them, into `hits`;
// returns how many, with `pos` moved behind the last one (or left where the list filled up).
[[gnu::always_inline]] inline std::size_t ListOccurrences(Finder& finder, std::size_t needleSize,
                                                          const char*& pos, const char* end,
                                                          const char** hits, std::size_t room) {
  std::size_t count = 0;
  while (count < room) {
    const char* hit = finder.Find(pos, end);
    if (hit == nullptr) break;
    hits[count++] = hit;
    pos = hit + needleSize;
  }
  return count;
}

using ListLoop = std::size_t (*)(Finder&, std::size_t, const char*&, const char*, const char**,
                                 std::size_t);

std::size_t ListOccurrencesBaseline(Finder& finder, std::size_t needleSize, const char*& pos,
                                    const char* end, const char** hits, std::size_t room) {
  return ListOccurrences(finder, needleSize, pos, end, hits, room);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with the AVX2 encodings: the filter's vector operations take three operands and
// its registers no longer spill, which makes the scan markedly faster where occurrences are dense.
[[gnu::target("avx2")]] std::size_t ListOccurrencesAvx2(Finder& finder, std::size_t needleSize,
                                                        const char*& pos, const char* end,
                                                        const char** hits, std::size_t room) {
  return ListOccurrences(finder, needleSize, pos, end, hits, room);
}
#endif

ListLoop ChooseListLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return ListOccurrencesAvx2;
#endif
  return ListOccurrencesBaseline;
}

// A heap block whose data starts on a cache line: the kernel copies into a misaligned buffer
// markedly slower on some processors.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t size)
      : data_(static_cast<char*>(::operator new(std::max<std::size_t>(size, 1), kAlignment))),
        size_(size) {}
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~Block() {
    if (data_ != nullptr) ::operator delete(data_, kAlignment);
  }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::align_val_t kAlignment{64};
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Blocks given back by streams that ended, for the next stream on the same thread: a run over many
// small files with a long chain would otherwise allocate and free some MiB per file, and the
// freed pages would be returned to the system and faulted in again each time.
class BlockPool {
 public:
  static Block Take(std::size_t size) {
    std::vector<Block>& spare = Spare();
    for (std::size_t i = spare.size(); i-- > 0;) {
      if (spare[i].size() == size) {
        Block block = std::move(spare[i]);
        spare[i] = std::move(spare.back());
        spare.pop_back();
        Kept() -= size;
        return block;
      }
    }
    return Block(size);
  }
  static void Give(Block block) {
    if (block.data() == nullptr || Kept() + block.size() > kLimit) return;
    Kept() += block.size();
    Spare().push_back(std::move(block));
  }

 private:
  static constexpr std::size_t kLimit = 32u << 20;
  static std::vector<Block>& Spare() {
    static thread_local std::vector<Block> spare;
    return spare;
  }
  static std::size_t& Kept() {
    static thread_local std::size_t kept = 0;
    return kept;
  }
};

// Thrown on a thread of the threaded stream when the stream is over (it failed elsewhere, or it is
// being taken down): it only unwinds that thread's work.
struct StreamShutDown {};

// What a Gatherer hands its filled blocks to: the next pair's stage, or the stream's output.
// `touched`: some pair replaced something before the end of these bytes; while it is false, the
// bytes equal the input at the same offsets.
class BlockTaker {
 public:
  virtual ~BlockTaker() = default;
  // Takes the `size` bytes at `block`; returns the buffer to fill next (the same one, or another
  // of the same capacity).
  virtual char* TakeBlock(char* block, std::size_t size, bool touched) = 0;
  // Whether long pieces may be handed over directly, without gathering: the taker is then done
  // with them when TakePiece returns.
  virtual bool TakesPieces() const { return false; }
  virtual void TakePiece(const char* /*data*/, std::size_t /*size*/, bool /*touched*/) {}
  // No more bytes come.
  virtual void TakeEnd() = 0;
};

// A taker that is done with the bytes once it has looked at them, so blocks and long pieces alike
// go to Take and every block is given straight back.
class ImmediateTaker : public BlockTaker {
 public:
  char* TakeBlock(char* block, std::size_t size, bool touched) final {
    Take(block, size, touched);
    return block;
  }
  bool TakesPieces() const final { return true; }
  void TakePiece(const char* data, std::size_t size, bool touched) final {
    Take(data, size, touched);
  }

 protected:
  virtual void Take(const char* data, std::size_t size, bool touched) = 0;
};

// Gathers the stretches and replacement strings one stage passes on into blocks, so whatever
// takes them sees few large pieces however short the stretches between occurrences are.
class Gatherer {
 public:
  // `touched` tells, at each hand-over, whether the bytes gathered so far are changed ones.
  Gatherer(BlockTaker& taker, char* block, std::size_t capacity, const bool* touched)
      : taker_(taker), block_(block), capacity_(capacity), touched_(touched) {}

  void Append(const char* bytes, std::size_t size) {
    if (size <= capacity_ - used_) {
      std::memcpy(block_ + used_, bytes, size);
      used_ += size;
      return;
    }
    if (taker_.TakesPieces() && size >= capacity_ / 2) {
      // Long stretches go on straight from where they are.
      Hand();
      taker_.TakePiece(bytes, size, *touched_);
      return;
    }
    while (size > 0) {
      const std::size_t part = std::min(size, capacity_ - used_);
      std::memcpy(block_ + used_, bytes, part);
      used_ += part;
      bytes += part;
      size -= part;
      if (used_ == capacity_) Hand();
    }
  }

  void End() {
    Hand();
    taker_.TakeEnd();
  }

  std::size_t capacity() const { return capacity_; }

  // For a stage that writes into the block itself: returns where the next byte goes, with at
  // least `size` bytes (at most the capacity) free from there, handing the block on first if they
  // are not. What the stage writes there belongs to the block once it is committed.
  char* Reserve(std::size_t size) {
    if (capacity_ - used_ < size) Hand();
    return block_ + used_;
  }
  void Commit(std::size_t size) { used_ += size; }

 private:
  void Hand() {
    if (used_ == 0) return;
    block_ = taker_.TakeBlock(block_, used_, *touched_);
    used_ = 0;
  }

  BlockTaker& taker_;
  char* block_;
  const std::size_t capacity_;
  const bool* const touched_;
  std::size_t used_ = 0;
};

// A search string of one byte, with a short replacement. No occurrence can span two inputs, so
// the stage keeps no carry, and it scans 32 bytes at a time, writing what it passes on straight
// into the output block: where occurrences come every few bytes, a search call and two gathered
// pieces per occurrence would cost many times the bytes' own copying.
struct ByteReplacement {
  static constexpr std::size_t kLongestReplacement = 32;

  ByteReplacement(char searchByte, std::string_view replacement)
      : search(searchByte), replaceSize(replacement.size()) {
    std::copy(replacement.begin(), replacement.end(), replace);
  }

  // Output room for one scanned chunk: up to 32 bytes held back before it, its own 32 bytes each
  // replaced, and the 32 that a copy may write past its end.
  std::size_t ChunkRoom() const { return 64 + 32 * std::max<std::size_t>(replaceSize, 1); }

  const char search;
  const std::size_t replaceSize;
  char replace[kLongestReplacement] = {};  // padded, so it is always copied 32 bytes at a time
};

#if defined(__SSE2__)
// After this many bytes without the search byte, the scan looks for the next one with memchr.
constexpr std::ptrdiff_t kSparseStretch = 256;

// Passes [pos, end) on to `out` with every occurrence of the byte replaced, up to where fewer
// than 64 bytes are left (the bytes copied 32 at a time may then lie past the last one): returns
// where the bytes not yet looked at begin. Adds the occurrences to `count`; sets `touched` before
// the first replaced byte is handed on. `out`'s capacity is at least ChunkRoom().
[[gnu::always_inline]] inline const char* ReplaceByteRun(const ByteReplacement& pair, Gatherer& out,
                                                         const char* pos, const char* end,
                                                         std::uint64_t& count, bool& touched) {
  const __m128i searches = _mm_set1_epi8(pair.search);
  // x ^ (search ^ replacement) is the replacement where x is the search byte.
  const __m128i flips = _mm_set1_epi8(static_cast<char>(pair.search ^ pair.replace[0]));
  const std::size_t room = pair.ChunkRoom();
  const std::size_t replaceSize = pair.replaceSize;
  const char* from = pos;  // the bytes [from, pos) hold no occurrence and are not passed on yet
  std::uint64_t found = 0;
  while (end - pos >= 64) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos + 16));
    const __m128i loHits = _mm_cmpeq_epi8(lo, searches);
    const __m128i hiHits = _mm_cmpeq_epi8(hi, searches);
    std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(loHits)) |
                         static_cast<std::uint32_t>(_mm_movemask_epi8(hiHits)) << 16;
    if (mask == 0) {
      pos += 32;
      if (pos - from >= kSparseStretch) {
        // The byte is rare here: glibc's memchr strides through long stretches faster.
        const void* next = std::memchr(pos, pair.search, end - pos);
        pos = next != nullptr ? static_cast<const char*>(next) : end;
      }
      continue;
    }
    if (pos - from > 32) {
      // A long stretch without occurrences goes on as it is, maybe without a copy.
      out.Append(from, pos - from);
      from = pos;
    }
    touched = true;
    found += static_cast<std::uint32_t>(__builtin_popcount(mask));
    char* const start = out.Reserve(room);
    std::memcpy(start, from, 32);
    char* to = start + (pos - from);
    if (replaceSize == 1) {
      // A byte for a byte: the chunk is copied with its occurrences swapped.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                       _mm_xor_si128(lo, _mm_and_si128(loHits, flips)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16),
                       _mm_xor_si128(hi, _mm_and_si128(hiHits, flips)));
      to += 32;
      from = pos + 32;
    } else {
      from = pos;
      for (; mask != 0; mask &= mask - 1) {
        const char* const hit = pos + __builtin_ctz(mask);
        std::memcpy(to, from, 32);  // from + 32 <= pos + 63 < end
        to += hit - from;
        std::memcpy(to, pair.replace, 32);
        to += replaceSize;
        from = hit + 1;
      }
    }
    out.Commit(static_cast<std::size_t>(to - start));
    pos += 32;
  }
  count += found;
  out.Append(from, pos - from);
  return pos;
}

using ByteRunLoop = const char* (*)(const ByteReplacement&, Gatherer&, const char*, const char*,
                                    std::uint64_t&, bool&);

const char* ReplaceByteRunBaseline(const ByteReplacement& pair, Gatherer& out, const char* pos,
                                   const char* end, std::uint64_t& count, bool& touched) {
  return ReplaceByteRun(pair, out, pos, end, count, touched);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with the AVX2 encodings and a population-count instruction: about a quarter
// faster where the byte occurs every few bytes.
[[gnu::target("avx2,popcnt")]] const char* ReplaceByteRunAvx2(const ByteReplacement& pair,
                                                              Gatherer& out, const char* pos,
                                                              const char* end, std::uint64_t& count,
                                                              bool& touched) {
  return ReplaceByteRun(pair, out, pos, end, count, touched);
}
#endif

ByteRunLoop ChooseByteRunLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    return ReplaceByteRunAvx2;
  }
#endif
  return ReplaceByteRunBaseline;
}
#endif  // __SSE2__

// Whether `c` is a byte that continues a word for -w: an ASCII letter, digit or '_'.
inline bool IsWordByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  const unsigned char lower = u | 0x20;
  return (u >= '0' && u <= '9') || (lower >= 'a' && lower <= 'z') || u == '_';
}

// Copies `size` bytes to `to` with the ASCII capitals made small letters.
void FoldAscii(const char* from, std::size_t size, char* to) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // x + (0x80 - 'A') puts 'A'..'Z' at the bottom of the signed range, where one compare finds them.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i bound = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(x, shift), bound);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_or_si128(x, _mm_and_si128(upper, bit)));
  }
#endif
  for (; i < size; ++i) {
    const char c = from[i];
    to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
  }
}

std::string Folded(std::string_view text) {
  std::string folded(text.size(), '\0');
  FoldAscii(text.data(), text.size(), folded.data());
  return folded;
}

// One pair of the chain: what comes in passes on to `out` with this pair's occurrences replaced.
// Between two inputs it keeps back only the last |S| - 1 bytes, which may begin an occurrence
// that the next input completes.
class Stage : public ImmediateTaker {
 public:
  Stage(std::string_view search, std::string_view replace, MatchOptions match = {})
      : match_(match),
        foldedSearch_(match.ignoreCase ? std::make_unique<const std::string>(Folded(search))
                                       : nullptr),
        finder_(foldedSearch_ ? std::string_view(*foldedSearch_) : search),
        search_(search),
        replace_(replace) {
    held_.reserve(2 * search.size() + 1);
  }

  // Where the output goes; set once, before the first input.
  void Output(Gatherer& out) {
    out_ = &out;
#if defined(__SSE2__)
    if (search_.size() == 1 && replace_.size() <= ByteReplacement::kLongestReplacement &&
        !match_.any()) {
      byteReplacement_.emplace(search_[0], replace_);
      if (out.capacity() < byteReplacement_->ChunkRoom()) byteReplacement_.reset();
    }
#endif
  }
  const bool* touched() const { return &touched_; }
  std::uint64_t count() const { return count_; }

  void Put(const char* data, std::size_t size, bool touched) {
    touched_ = touched_ || touched;
    if (byteReplacement_) return PutForByte(data, size);
    if (match_.any()) return PutMatched(data, size);
    const std::size_t m = search_.size();
    if (held_.size() + size < 2 * m) {
      // Too little to search on its own: it joins the held bytes, which are searched as one.
      held_.append(data, size);
      const char* const begin = held_.data();
      const char* pos = Replace(begin, begin + held_.size());
      const std::size_t tail = std::min<std::size_t>(m - 1, begin + held_.size() - pos);
      out_->Append(pos, begin + held_.size() - tail - pos);
      held_.erase(0, held_.size() - tail);
      return;
    }
    const char* from = data;
    if (!held_.empty()) {
      // An occurrence that begins in the held bytes ends within the first |S| - 1 new ones.
      const std::size_t held = held_.size();
      held_.append(data, m - 1);
      const char* const begin = held_.data();
      const char* pos = begin;
      while (const char* hit = finder_.Find(pos, begin + held_.size())) {
        if (hit >= begin + held) break;
        out_->Append(pos, hit - pos);
        Occurrence();
        pos = hit + m;
      }
      if (pos < begin + held) {
        out_->Append(pos, begin + held - pos);
      } else {
        from = data + (pos - begin - held);
      }
      held_.clear();
    }
    const char* const end = data + size;
    const char* pos = Replace(from, end);
    const std::size_t tail = std::min<std::size_t>(m - 1, end - pos);
    out_->Append(pos, end - tail - pos);
    held_.assign(end - tail, tail);
  }

  void Take(const char* data, std::size_t size, bool touched) override { Put(data, size, touched); }
  void TakeEnd() override {
    if (match_.any()) {
      // The end of the input is a word boundary: the held bytes may still hold an occurrence.
      ScanMatched(held_.data(), held_.data() + held_.size(), /*atEnd=*/true);
      held_.clear();
      out_->End();
      return;
    }
    // Fewer bytes than the search string: no occurrence.
    out_->Append(held_.data(), held_.size());
    held_.clear();
    out_->End();
  }

 private:
  static constexpr std::size_t kHitsPerList = 256;

  // Passes on [pos, end) up to where an occurrence may still begin, with every occurrence found
  // replaced; returns where the bytes not yet passed on begin.
  const char* Replace(const char* pos, const char* end) {
    static const ListLoop listOccurrences = ChooseListLoop();
    const char* hits[kHitsPerList];
    for (;;) {
      const char* from = pos;
      const std::size_t found =
          listOccurrences(finder_, search_.size(), pos, end, hits, kHitsPerList);
      for (std::size_t i = 0; i < found; ++i) {
        out_->Append(from, hits[i] - from);
        Occurrence();
        from = hits[i] + search_.size();
      }
      if (found < kHitsPerList) return from;
    }
  }

  // Put for a one-byte search string: nothing is held back.
  void PutForByte(const char* data, std::size_t size) {
    const char* const end = data + size;
    const char* pos = data;
#if defined(__SSE2__)
    static const ByteRunLoop replaceByteRun = ChooseByteRunLoop();
    pos = replaceByteRun(*byteReplacement_, *out_, pos, end, count_, touched_);
#endif
    pos = Replace(pos, end);
    out_->Append(pos, end - pos);
  }

  // Put for -i and -w. Between two inputs it keeps back the last |S| - 1 bytes and, with -w, one
  // more: an occurrence there can be told only with the byte after it.
  void PutMatched(const char* data, std::size_t size) {
    const std::size_t keep = search_.size() - 1 + (match_.word ? 1 : 0);
    if (held_.size() + size < 2 * keep + 2) {
      held_.append(data, size);
      const char* const begin = held_.data();
      const char* const pos = ScanMatched(begin, begin + held_.size(), false);
      held_.erase(0, pos - begin);
      return;
    }
    const char* from = data;
    if (!held_.empty()) {
      // The held bytes and `keep` new ones: enough to decide every start among the held bytes.
      const std::size_t held = held_.size();
      held_.append(data, keep);
      const char* const begin = held_.data();
      const char* const pos = ScanMatched(begin, begin + held_.size(), false);
      from = data + (pos - begin - held);
      held_.clear();
    }
    const char* const end = data + size;
    const char* const pos = ScanMatched(from, end, false);
    held_.assign(pos, end - pos);
  }

  // Passes on [begin, end) with the occurrences that qualify replaced, up to where a start can
  // not be decided yet (with `atEnd`, all of it); returns where the bytes not passed on begin.
  // before_ is the input byte before `begin` and becomes the one before the returned position.
  const char* ScanMatched(const char* begin, const char* end, bool atEnd) {
    const std::size_t m = search_.size();
    const std::size_t need = m + (match_.word && !atEnd ? 1 : 0);
    const char* from = begin;              // passed on up to here
    const char* to = atEnd ? end : begin;  // decided up to here
    if (static_cast<std::size_t>(end - begin) >= need) {
      const char* const stopAt = end - need + 1;  // the starts decided here: [begin, stopAt)
      foldEnd_ = nullptr;
      for (const char* p = begin; p < stopAt;) {
        const char* const hit = FindMatched(p, stopAt);
        if (hit == nullptr) break;
        if (!match_.word || Bounded(hit, begin, end)) {
          out_->Append(from, hit - from);
          Occurrence();
          p = from = hit + m;
          continue;
        }
        // An occurrence that qualifies begins only just after a byte that is not a word byte.
        p = hit;
        while (p < stopAt && IsWordByte(*p)) ++p;
        ++p;
      }
      to = std::max(to, std::max(from, stopAt));
    }
    out_->Append(from, to - from);
    if (to > begin) beforeIsWord_ = IsWordByte(to[-1]);
    return to;
  }

  // Whether the occurrence at `hit` has a boundary on either side.
  bool Bounded(const char* hit, const char* begin, const char* end) const {
    const bool before = hit > begin ? !IsWordByte(hit[-1]) : !beforeIsWord_;
    const char* const after = hit + search_.size();
    return before && (after == end || !IsWordByte(*after));
  }

  // The first occurrence (as the case option compares) that starts in [p, stopAt), whose last
  // possible one ends before the buffer's end.
  const char* FindMatched(const char* p, const char* stopAt) {
    const std::size_t m = search_.size();
    const char* const last = stopAt + m - 1;
    if (!match_.ignoreCase) return finder_.Find(p, last);
    // The bytes are folded a window at a time, the window overlapping the next by |S| - 1 bytes.
    for (;;) {
      if (foldEnd_ == nullptr || p < foldBegin_ || foldEnd_ - p < static_cast<std::ptrdiff_t>(m)) {
        const std::size_t size = std::min<std::size_t>(last - p, kFoldWindow + m - 1);
        if (fold_.size() < size) fold_.resize(size);
        FoldAscii(p, size, fold_.data());
        foldBegin_ = p;
        foldEnd_ = p + size;
      }
      const char* const hit =
          finder_.Find(fold_.data() + (p - foldBegin_), fold_.data() + (foldEnd_ - foldBegin_));
      if (hit != nullptr) return foldBegin_ + (hit - fold_.data());
      if (foldEnd_ == last) return nullptr;
      p = foldEnd_ - m + 1;
    }
  }

  void Occurrence() {
    // Marked first: the replacement may fill the block, and the part handed on with it is changed.
    touched_ = true;
    ++count_;
    out_->Append(replace_.data(), replace_.size());
  }

  static constexpr std::size_t kFoldWindow = 32u << 10;

  const MatchOptions match_;
  // With -i the finder looks for the folded search string in folded copies of the input.
  std::unique_ptr<const std::string> foldedSearch_;
  Finder finder_;
  const std::string_view search_;
  const std::string_view replace_;
  Gatherer* out_ = nullptr;
  std::uint64_t count_ = 0;
  bool touched_ = false;
  std::string held_;
  std::optional<ByteReplacement> byteReplacement_;  // for a one-byte search string
  // For -w: whether the input byte before the first one not yet passed on is a word byte (not at
  // the start of the input).
  bool beforeIsWord_ = false;
  // For -i: the folded copy of [foldBegin_, foldEnd_) of the buffer being scanned.
  std::string fold_;
  const char* foldBegin_ = nullptr;
  const char* foldEnd_ = nullptr;
};

// How a stage's gatherer reaches the next stage: the taker, and the block to fill first.
struct Link {
  BlockTaker* taker;
  char* block;
};

// The stages of all pairs, each passing its blocks on to the next, the last one into `output`.
// A stage and the stage after it meet directly (one thread), or through a Link that the stream
// supplies (the next stage then runs on a thread of its own).
class Chain {
 public:
  // `linkTo(i, stage)`, if given, may supply the way from stage i - 1 to stage i; otherwise the
  // two meet directly.
  Chain(const PairList& pairs, MatchOptions match, BlockTaker& output, char* outputBlock,
        std::size_t outputCapacity, std::size_t sizeHint,
        const std::function<bool(std::size_t, Stage&, std::size_t, Link&)>& linkTo = {}) {
    const std::size_t n = pairs.size();
    // Small blocks between many stages: 16 MiB in all up to 1,024 pairs, 64 MiB up to 32,768,
    // and kSmallestLink a pair beyond, so memory grows with a long chain by a few KiB a pair;
    // never more than the input needs.
    const std::size_t stages = std::max<std::size_t>(n, 1);
    const std::size_t capacity =
        std::min(std::clamp<std::size_t>((16u << 20) / stages, 16u << 10, 256u << 10),
                 std::max<std::size_t>((64u << 20) / stages, kSmallestLink));
    capacity_ = std::min(capacity, std::max<std::size_t>(sizeHint, 4096));
    stages_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      stages_.emplace_back(pairs.searchStrings[i], pairs.replaceStrings[i], match);
    }
    static const bool kNeverTouched = false;
    gatherers_.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      Link link{&stages_[i + 1 < n ? i + 1 : i], nullptr};
      if (i + 1 == n) {
        link = Link{&output, outputBlock};
      } else if (!(linkTo && linkTo(i + 1, stages_[i + 1], capacity_, link))) {
        blocks_.push_back(BlockPool::Take(capacity_));
        link.block = blocks_.back().data();
      }
      const std::size_t capacity = i + 1 == n ? outputCapacity : capacity_;
      gatherers_.emplace_back(*link.taker, link.block, capacity, stages_[i].touched());
      stages_[i].Output(gatherers_.back());
    }
    if (n == 0) {
      gatherers_.emplace_back(output, outputBlock, outputCapacity, &kNeverTouched);
    }
  }

  ~Chain() {
    for (Block& block : blocks_) BlockPool::Give(std::move(block));
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  void Put(const char* data, std::size_t size) {
    if (stages_.empty()) {
      gatherers_.front().Append(data, size);
    } else {
      stages_.front().Put(data, size, false);
    }
  }
  void End() {
    if (stages_.empty()) {
      gatherers_.front().End();
    } else {
      stages_.front().TakeEnd();
    }
  }

  // Once the whole stream has passed every stage.
  std::vector<std::uint64_t> Counts() const {
    std::vector<std::uint64_t> counts;
    counts.reserve(stages_.size());
    for (const Stage& stage : stages_) counts.push_back(stage.count());
    return counts;
  }

 private:
  // Each block handed over costs a visit to the next stage's state, which in a long chain is
  // out of the cache: smaller blocks would cost more in visits than they save in memory. It
  // holds the one-byte stage's ChunkRoom() for any replacement that stage takes.
  static constexpr std::size_t kSmallestLink = 2u << 10;
  static_assert(kSmallestLink >= 64 + 32 * ByteReplacement::kLongestReplacement);

  std::size_t capacity_ = 0;
  std::vector<Block> blocks_;
  // Side by side in the order the stream visits them, which a long chain does once a block;
  // reserved in full, so the addresses the stages and gatherers keep of each other stay put.
  std::vector<Stage> stages_;
  std::vector<Gatherer> gatherers_;
};

// The largest output block. A smaller input gets one with room for its content to double, so a
// small file's new content goes out in one write.
constexpr std::size_t kOutputBlock = 256 * 1024;

std::size_t OutputCapacity(std::size_t sizeHint) {
  return std::min(kOutputBlock, std::max<std::size_t>(2 * sizeHint, 4096));
}

// Everything on the calling thread: one read block, one output block, long stretches written
// straight from the read block.
class InlineStream : public ImmediateTaker {
 public:
  InlineStream(ByteSource& source, ByteSink& sink, std::size_t readSize)
      : source_(source), sink_(sink), input_(readSize), output_(OutputCapacity(readSize)) {}

  StreamStats Run(const PairList& pairs, MatchOptions match) {
    Chain chain(pairs, match, *this, output_.data(), output_.size(), input_.size());
    StreamStats stats;
    while (const std::size_t got = source_.Read(input_.data(), input_.size())) {
      stats.bytesRead += got;
      ++reads_;
      firstRead_ = got;
      chain.Put(input_.data(), got);
    }
    chain.End();
    stats.bytesWritten = written_;
    stats.replacements = chain.Counts();
    return stats;
  }

  void Take(const char* data, std::size_t size, bool touched) override {
    Write(data, size, touched);
  }
  void TakeEnd() override {}

 private:
  // While the whole input so far came in one read, it is still in the read block, and whether the
  // output differs from it is told here, saving the sink a comparison against the file.
  void Write(const char* data, std::size_t size, bool touched) {
    if (!touched) {
      sink_.WriteUnchanged(data, size);
    } else if (differs_ || reads_ != 1) {
      sink_.Write(data, size);
    } else {
      const std::size_t overlap =
          written_ < firstRead_ ? std::min<std::size_t>(size, firstRead_ - written_) : 0;
      if (overlap > 0 && std::memcmp(data, input_.data() + written_, overlap) != 0) {
        differs_ = true;
        sink_.WriteDiffering(data, size);
      } else if (overlap == size) {
        sink_.WriteUnchanged(data, size);
      } else {
        sink_.Write(data, size);
      }
    }
    written_ += size;
  }

  ByteSource& source_;
  ByteSink& sink_;
  Block input_;
  Block output_;
  std::uint64_t written_ = 0;
  std::size_t reads_ = 0;      // reads that brought bytes
  std::size_t firstRead_ = 0;  // how many the last of them brought
  bool differs_ = false;       // the output is known to differ from the input
};

// Reading ahead on one helper thread, writing on another, the first pairs on the calling thread
// and, with several pairs, the later ones in a few groups on threads of their own, each group fed
// through a queue of blocks. Every block lives in this object and every thread is joined in its
// destructor before any block is freed: whatever way the stream ends, no thread touches freed
// memory. A failure on any thread is kept and thrown on the calling thread at its next step.
class ThreadedStream : public BlockTaker {
 public:
  ThreadedStream(ByteSource& source, ByteSink& sink, std::size_t readSize)
      : source_(source), sink_(sink), readSize_(readSize) {}

  ~ThreadedStream() override { ShutDown(); }

  ThreadedStream(const ThreadedStream&) = delete;
  ThreadedStream& operator=(const ThreadedStream&) = delete;

  // Throws std::system_error where a thread cannot be started; no byte has been read then.
  StreamStats Run(const PairList& pairs, MatchOptions match) {
    for (Input& input : inputs_) {
      input.block = Block(readSize_);
      freeInputs_.push_back(&input);
    }
    for (std::size_t i = 0; i < kOutputBlocks; ++i) {
      outputs_[i] = Block(kOutputBlock);
      if (i > 0) freeOutputs_.push_back(outputs_[i].data());
    }
    // Where the later pairs begin their groups.
    const std::size_t groups = std::min<std::size_t>(
        {pairs.size(), kMaxGroups, std::max<unsigned>(std::thread::hardware_concurrency(), 3) - 2});
    std::vector<std::size_t> starts;
    for (std::size_t g = 1; g < groups; ++g) starts.push_back(g * pairs.size() / groups);
    // The chain belongs to this object, not to this call: the group threads work in it until the
    // destructor has joined them.
    chain_ = std::make_unique<Chain>(
        pairs, match, *this, outputs_[0].data(), kOutputBlock, kOutputBlock,
        [&](std::size_t index, Stage& stage, std::size_t capacity, Link& link) {
          if (std::find(starts.begin(), starts.end(), index) == starts.end()) return false;
          groups_.push_back(std::make_unique<Group>(*this, stage, capacity));
          link = Link{groups_.back().get(), groups_.back()->FirstBlock()};
          return true;
        });
    Chain& chain = *chain_;
    // The writer and the groups first: they wait for blocks, so if a thread cannot be started no
    // byte of the source has been taken and the caller can still stream without threads.
    threads_.emplace_back([this] { WriterLoop(); });
    for (auto& group : groups_) threads_.emplace_back([&group] { group->Loop(); });
    threads_.emplace_back([this] { ReaderLoop(); });
    started_ = true;

    StreamStats stats;
    try {
      for (;;) {
        Input* input = NextInput();
        const std::size_t got = input->size;
        if (got > 0) chain.Put(input->block.data(), got);
        RecycleInput(input);
        if (got == 0) break;
        stats.bytesRead += got;
      }
      chain.End();
      std::unique_lock<std::mutex> lock(mutex_);
      callerWakes_.wait(lock, [this] { return finished_ || failure_ != nullptr; });
      ThrowFailure();
      stats.bytesWritten = written_;
    } catch (const StreamShutDown&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ThrowFailure();
      throw;
    }
    stats.replacements = chain.Counts();
    return stats;
  }

  bool started() const { return started_; }

  // The stream's output, from the thread of the last pairs.
  char* TakeBlock(char* block, std::size_t size, bool touched) override {
    std::unique_lock<std::mutex> lock(mutex_);
    written_ += size;
    fullOutputs_.push_back(Output{block, size, touched});
    writerWakes_.notify_one();
    lastStageWakes_.wait(lock, [this] { return !freeOutputs_.empty() || Over(); });
    if (Over()) throw StreamShutDown();
    char* next = freeOutputs_.back();
    freeOutputs_.pop_back();
    return next;
  }

  void TakeEnd() override {
    std::unique_lock<std::mutex> lock(mutex_);
    lastStageWakes_.wait(lock, [this] { return (fullOutputs_.empty() && !writing_) || Over(); });
    if (Over()) throw StreamShutDown();
    finished_ = true;
    callerWakes_.notify_one();
  }

 private:
  static constexpr std::size_t kInputBlocks = 4;   // one with the pairs, the rest read ahead
  static constexpr std::size_t kOutputBlocks = 4;  // one being filled, the rest queued or written
  static constexpr std::size_t kGroupBlocks = 3;   // per group: one being filled, two queued
  static constexpr std::size_t kMaxGroups = 4;

  struct Input {
    Block block;
    std::size_t size = 0;
  };
  struct Output {
    char* data;
    std::size_t size;
    bool touched;
  };

  // Some later pairs, on a thread of their own, fed with the blocks the pairs before them made.
  class Group : public BlockTaker {
   public:
    Group(ThreadedStream& stream, Stage& first, std::size_t capacity)
        : stream_(stream), first_(first) {
      for (Block& block : blocks_) {
        block = Block(capacity);
        free_.push_back(block.data());
      }
    }

    char* FirstBlock() {
      char* block = free_.back();
      free_.pop_back();
      return block;
    }

    // From the thread before.
    char* TakeBlock(char* block, std::size_t size, bool touched) override {
      std::unique_lock<std::mutex> lock(stream_.mutex_);
      full_.push_back(Output{block, size, touched});
      wakes_.notify_all();
      wakes_.wait(lock, [this] { return !free_.empty() || stream_.Over(); });
      if (stream_.Over()) throw StreamShutDown();
      char* next = free_.back();
      free_.pop_back();
      return next;
    }
    void TakeEnd() override {
      std::lock_guard<std::mutex> lock(stream_.mutex_);
      ended_ = true;
      wakes_.notify_all();
    }

    // This group's thread.
    void Loop() {
      std::unique_lock<std::mutex> lock(stream_.mutex_);
      for (;;) {
        wakes_.wait(lock, [this] { return !full_.empty() || ended_ || stream_.Over(); });
        if (stream_.Over()) return;
        const bool end = full_.empty();
        Output block{};
        if (!end) {
          block = full_.front();
          full_.pop_front();
        }
        lock.unlock();
        std::exception_ptr failure;
        try {
          if (end) {
            first_.TakeEnd();
          } else {
            first_.Put(block.data, block.size, block.touched);
          }
        } catch (const StreamShutDown&) {
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        if (failure != nullptr) return stream_.KeepFailure(std::move(failure));
        if (end || stream_.Over()) return;
        free_.push_back(block.data);
        wakes_.notify_all();
      }
    }

    void WakeAll() { wakes_.notify_all(); }

   private:
    ThreadedStream& stream_;
    Stage& first_;  // this group's first stage; the rest follow it directly
    // Its producer waits here for a free block, its thread for a full one: two waiters at most.
    std::condition_variable wakes_;
    Block blocks_[kGroupBlocks];
    // Under the stream's mutex.
    std::vector<char*> free_;
    std::deque<Output> full_;
    bool ended_ = false;
  };

  // With the lock held: the stream failed somewhere, or is being taken down.
  bool Over() const { return shutDown_ || failure_ != nullptr; }

  Input* NextInput() {
    std::unique_lock<std::mutex> lock(mutex_);
    callerWakes_.wait(lock, [this] { return !fullInputs_.empty() || failure_ != nullptr; });
    ThrowFailure();
    Input* input = fullInputs_.front();
    fullInputs_.pop_front();
    return input;
  }

  void RecycleInput(Input* input) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeInputs_.push_back(input);
    readerWakes_.notify_one();
  }

  // With the lock held, on the calling thread only.
  void ThrowFailure() {
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

  // With the lock held: whoever waits looks again, for the stream is over.
  void WakeEveryone() {
    callerWakes_.notify_all();
    readerWakes_.notify_all();
    writerWakes_.notify_all();
    lastStageWakes_.notify_all();
    for (auto& group : groups_) group->WakeAll();
  }

  // With the lock held, on a helper thread.
  void KeepFailure(std::exception_ptr failure) {
    if (failure_ == nullptr) failure_ = std::move(failure);
    WakeEveryone();
  }

  void ReaderLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      readerWakes_.wait(lock, [this] { return Over() || !freeInputs_.empty(); });
      if (Over()) return;
      Input* input = freeInputs_.back();
      freeInputs_.pop_back();
      lock.unlock();
      std::exception_ptr failure;
      try {
        input->size = source_.Read(input->block.data(), input->block.size());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure != nullptr) return KeepFailure(std::move(failure));
      fullInputs_.push_back(input);
      callerWakes_.notify_one();
      if (input->size == 0) return;
    }
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      writerWakes_.wait(lock, [this] { return Over() || !fullOutputs_.empty(); });
      if (Over()) return;
      const Output output = fullOutputs_.front();
      fullOutputs_.pop_front();
      writing_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (output.touched) {
          sink_.Write(output.data, output.size);
        } else {
          sink_.WriteUnchanged(output.data, output.size);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      writing_ = false;
      if (failure != nullptr) return KeepFailure(std::move(failure));
      freeOutputs_.push_back(output.data);
      lastStageWakes_.notify_one();
    }
  }

  void ShutDown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutDown_ = true;
      WakeEveryone();
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  ByteSource& source_;  // the reader thread's
  ByteSink& sink_;      // the writer thread's
  const std::size_t readSize_;
  // The blocks: fixed for the object's life; who may touch one follows from the queue it is in.
  Input inputs_[kInputBlocks];
  Block outputs_[kOutputBlocks];
  std::vector<std::unique_ptr<Group>> groups_;
  std::unique_ptr<Chain> chain_;
  bool started_ = false;  // the calling thread's

  // Everything below under mutex_.
  std::mutex mutex_;
  // Each waits for one kind of change, so a hand-over wakes only the thread it is for.
  std::condition_variable callerWakes_;     // the calling thread: a block read, or the end
  std::condition_variable readerWakes_;     // the reader: a free input block
  std::condition_variable writerWakes_;     // the writer: a block to write
  std::condition_variable lastStageWakes_;  // the last pairs' thread: a free output block
  std::vector<Input*> freeInputs_;
  std::deque<Input*> fullInputs_;
  std::vector<char*> freeOutputs_;
  std::deque<Output> fullOutputs_;
  std::uint64_t written_ = 0;
  bool writing_ = false;
  bool finished_ = false;  // every byte is with the sink
  bool shutDown_ = false;  // the stream is over, however it ended: every helper returns
  std::exception_ptr failure_;

  // Declared last: destroyed first, after ShutDown joined them.
  std::vector<std::thread> threads_;
};

}  // namespace

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, const PairList& pairs,
                          std::size_t bufferSize, bool background, MatchOptions match) {
  bufferSize = std::max<std::size_t>(bufferSize, 1);
  if (background) {
    ThreadedStream threaded(source, sink, bufferSize);
    try {
      return threaded.Run(pairs, match);
    } catch (const std::system_error&) {
      // No thread could be made (a process limit): the same stream without helpers, as long as
      // nothing was read yet.
      if (threaded.started()) throw;
    }
  }
  InlineStream stream(source, sink, bufferSize);
  return stream.Run(pairs, match);
}

}  // namespace mirevo
