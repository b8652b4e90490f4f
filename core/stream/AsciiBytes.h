// The ASCII classes of the match options: the capitals that -i folds to small letters, and the
// bytes that continue a word for -w.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevo {

// Whether `c` continues a word for -w: an ASCII letter, digit or '_'.
inline bool IsWordByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  const unsigned char lower = u | 0x20;
  return (u >= '0' && u <= '9') || (lower >= 'a' && lower <= 'z') || u == '_';
}

// The byte that -i compares: a capital made small, every other byte as it is.
inline char FoldByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// Copies `size` bytes to `to` with the ASCII capitals made small letters.
void FoldAscii(const char* from, std::size_t size, char* to);

std::string Folded(std::string_view text);

}  // namespace mirevo
