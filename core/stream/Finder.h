// One search string's occurrences in a buffer, left to right and without overlap, fast in the
// common cases and linear in every case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo {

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
  Finder() = default;
  explicit Finder(std::string_view needle) : needle_(needle) {}

  // Starts over for another stream.
  void Reset(std::string_view needle) { *this = Finder(needle); }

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
// Runs with the widest vector encodings the processor has.
std::size_t ListOccurrences(Finder& finder, std::size_t needleSize, const char*& pos,
                            const char* end, const char** hits, std::size_t room);

}  // namespace mirevo
