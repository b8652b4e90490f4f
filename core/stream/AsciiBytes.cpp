#include "core/stream/AsciiBytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo {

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
  for (; i < size; ++i) to[i] = FoldByte(from[i]);
}

std::string Folded(std::string_view text) {
  std::string folded(text.size(), '\0');
  FoldAscii(text.data(), text.size(), folded.data());
  return folded;
}

}  // namespace mirevo
