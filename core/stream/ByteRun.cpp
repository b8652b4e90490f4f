#include "core/stream/ByteRun.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo {

namespace {

#if defined(__SSE2__)
// After this many bytes without the search byte, the scan looks for the next one with memchr.
constexpr std::ptrdiff_t kSparseStretch = 256;

[[gnu::always_inline]] inline const char* ScanWith(const ByteReplacement& pair, const char*& from,
                                                   const char* pos, const char* end, char*& to,
                                                   const char* toEnd, std::uint64_t& count,
                                                   bool& touched) {
  const __m128i searches = _mm_set1_epi8(pair.search);
  // x ^ (search ^ replacement) is the replacement where x is the search byte.
  const __m128i flips = _mm_set1_epi8(static_cast<char>(pair.search ^ pair.replace[0]));
  const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(pair.ChunkRoom());
  const std::size_t replaceSize = pair.replaceSize;
  const char* start = from;  // [from, pos) holds no occurrence and is not passed on yet
  char* out = to;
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
      if (pos - start >= kSparseStretch) {
        // The byte is rare here: glibc's memchr strides through long stretches faster.
        const void* next = std::memchr(pos, pair.search, end - pos);
        pos = next != nullptr ? static_cast<const char*>(next) : end;
      }
      continue;
    }
    // A long stretch without occurrences goes on as it is, maybe without a copy; and a chunk is
    // written only where it fits.
    if (pos - start > 32 || toEnd - out < room) break;
    touched = true;
    found += static_cast<std::uint32_t>(__builtin_popcount(mask));
    std::memcpy(out, start, 32);
    char* at = out + (pos - start);
    if (replaceSize == 1) {
      // A byte for a byte: the chunk is copied with its occurrences swapped.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                       _mm_xor_si128(lo, _mm_and_si128(loHits, flips)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                       _mm_xor_si128(hi, _mm_and_si128(hiHits, flips)));
      at += 32;
      start = pos + 32;
    } else {
      start = pos;
      for (; mask != 0; mask &= mask - 1) {
        const char* const hit = pos + __builtin_ctz(mask);
        std::memcpy(at, start, 32);  // start + 32 <= pos + 63 < end
        at += hit - start;
        std::memcpy(at, pair.replace, 32);
        at += replaceSize;
        start = hit + 1;
      }
    }
    out = at;
    pos += 32;
  }
  count += found;
  from = start;
  to = out;
  return pos;
}

using ScanLoop = const char* (*)(const ByteReplacement&, const char*&, const char*, const char*,
                                 char*&, const char*, std::uint64_t&, bool&);

const char* ScanBaseline(const ByteReplacement& pair, const char*& from, const char* pos,
                         const char* end, char*& to, const char* toEnd, std::uint64_t& count,
                         bool& touched) {
  return ScanWith(pair, from, pos, end, to, toEnd, count, touched);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with the AVX2 encodings and a population-count instruction: about a quarter
// faster where the byte occurs every few bytes.
[[gnu::target("avx2,popcnt")]] const char* ScanAvx2(const ByteReplacement& pair, const char*& from,
                                                    const char* pos, const char* end, char*& to,
                                                    const char* toEnd, std::uint64_t& count,
                                                    bool& touched) {
  return ScanWith(pair, from, pos, end, to, toEnd, count, touched);
}
#endif

ScanLoop ChooseScanLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return ScanAvx2;
#endif
  return ScanBaseline;
}
#endif  // __SSE2__

}  // namespace

const char* ReplaceByteRun(const ByteReplacement& pair, const char*& from, const char* pos,
                           const char* end, char*& to, const char* toEnd, std::uint64_t& count,
                           bool& touched) {
#if defined(__SSE2__)
  static const ScanLoop scan = ChooseScanLoop();
  return scan(pair, from, pos, end, to, toEnd, count, touched);
#else
  // Without vectors the stage's ordinary search does the work.
  static_cast<void>(end);
  static_cast<void>(to);
  static_cast<void>(toEnd);
  static_cast<void>(count);
  static_cast<void>(touched);
  static_cast<void>(from);
  return pos;
#endif
}

}  // namespace mirevo
