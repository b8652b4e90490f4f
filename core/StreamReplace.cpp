#include "core/StreamReplace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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

  // Calls onHit(at) for every occurrence that starts in [p, end - |needle|]; onHit returns where
  // the search goes on (at least at + |needle|).
  template <typename OnHit>
  void ForEach(const char* p, const char* end, OnHit&& onHit) {
    const std::size_t m = needle_.size();
    if (m == 1) {
      while (p < end) {
        const void* hit = std::memchr(p, needle_[0], end - p);
        if (hit == nullptr) return;
        p = onHit(static_cast<const char*>(hit));
      }
      return;
    }
    if (filter_) p = ByFilter(p, end, onHit);
    if (filter_) return;
    while (static_cast<std::size_t>(end - p) >= m) {
      const void* hit = memmem(p, end - p, needle_.data(), m);
      if (hit == nullptr) return;
      p = onHit(static_cast<const char*>(hit));
    }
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

  // Returns where it stopped: at the end, or where it gave up the filter (filter_ is then false).
  template <typename OnHit>
  const char* ByFilter(const char* p, const char* end, OnHit& onHit) {
    const std::size_t m = needle_.size();
    if (static_cast<std::size_t>(end - p) < m) return p;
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
      std::uint32_t mask = lo | (hi << 16);
      const char* next = p + 32;
      while (mask != 0) {
        const char* at = p + __builtin_ctz(mask);
        if (!Verify(at)) {
          mask &= mask - 1;
          continue;
        }
        const char* resume = onHit(at);
        if (resume >= p + 32) {
          next = resume;
          break;
        }
        // Candidates inside the occurrence are passed over; the rest of this window still counts.
        mask &= ~std::uint32_t{0} << (resume - p);
      }
      scanned_ += static_cast<std::uint64_t>(next - p);
      p = next;
      // More than about 4 failed bytes for each byte scanned, past a fixed allowance.
      if (failedBytes_ > kFailedAllowance && failedBytes_ - kFailedAllowance > 4 * scanned_) {
        filter_ = false;
        return p;
      }
    }
#endif
    while (p < last) {
      p = (p[0] == first && p[m - 1] == final && Verify(p)) ? onHit(p) : p + 1;
    }
    return p;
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

// Gathers the output into blocks of kBlock bytes, so the sink sees few large writes however short
// the stretches between occurrences are. A stretch of at least half a block goes to the sink
// straight from the read buffer.
class Output {
 public:
  static constexpr std::size_t kBlock = 256 * 1024;

  Output(ByteSink& sink, StreamStats& stats)
      : sink_(sink), stats_(stats), block_(new char[kBlock]) {}

  void Append(const char* bytes, std::size_t size) {
    if (size <= kBlock - used_) {
      std::memcpy(block_.get() + used_, bytes, size);
      used_ += size;
      return;
    }
    Flush();
    if (size >= kBlock / 2) {
      Pass(bytes, size);
    } else {
      std::memcpy(block_.get(), bytes, size);
      used_ = size;
    }
  }

  void Flush() {
    if (used_ == 0) return;
    Pass(block_.get(), used_);
    used_ = 0;
  }

 private:
  void Pass(const char* bytes, std::size_t size) {
    sink_.Write(bytes, size);
    stats_.bytesWritten += size;
  }

  ByteSink& sink_;
  StreamStats& stats_;
  const std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
};

}  // namespace

StreamStats StreamReplace(ByteSource& source, ByteSink& sink, std::string_view search,
                          std::string_view replace, std::size_t bufferSize) {
  const std::size_t m = search.size();
  bufferSize = std::max<std::size_t>(bufferSize, 1);
  // The last m - 1 bytes of a block may begin an occurrence that the next block completes, so
  // they are kept at the front of the buffer; everything before them is final. Left
  // uninitialised: a file smaller than the buffer touches only the pages it fills.
  const std::unique_ptr<char[]> buffer(new char[bufferSize + m]);
  char* const data = buffer.get();
  std::size_t kept = 0;
  Finder finder(search);
  StreamStats stats;
  Output out(sink, stats);

  for (;;) {
    const std::size_t got = source.Read(data + kept, bufferSize);
    stats.bytesRead += got;
    const std::size_t length = kept + got;
    const char* const end = data + length;
    const char* pos = data;
    finder.ForEach(data, end, [&](const char* hit) {
      out.Append(pos, hit - pos);
      out.Append(replace.data(), replace.size());
      ++stats.replacements;
      pos = hit + m;
      return pos;
    });
    const std::size_t rest = end - pos;
    if (got == 0) {
      out.Append(pos, rest);
      out.Flush();
      return stats;
    }
    const std::size_t tail = std::min(m - 1, rest);
    out.Append(pos, rest - tail);
    std::memmove(data, end - tail, tail);
    kept = tail;
  }
}

}  // namespace mirevo
