// A search string of one byte with a short replacement, plain: no occurrence can span two
// inputs, so nothing is held back, and the input is scanned 32 bytes at a time with the
// occurrences replaced straight into the output. Where occurrences come every few bytes, a search
// call and two copied pieces per occurrence would cost many times the bytes' own copying.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirevo {

struct ByteReplacement {
  static constexpr std::size_t kLongestReplacement = 32;

  ByteReplacement() = default;
  ByteReplacement(char searchByte, std::string_view replacement)
      : search(searchByte), replaceSize(replacement.size()) {
    std::copy(replacement.begin(), replacement.end(), replace);
  }

  // Output room for one scanned chunk: up to 32 bytes held back before it, its own 32 bytes each
  // replaced, and the 32 that a copy may write past its end.
  std::size_t ChunkRoom() const { return 64 + 32 * std::max<std::size_t>(replaceSize, 1); }

  char search = 0;
  std::size_t replaceSize = 0;
  char replace[kLongestReplacement] = {};  // padded, so it is always copied 32 bytes at a time
};

// Goes on through [pos, end) while 64 bytes or more are left: a chunk with occurrences is written
// at `to` with them replaced, `from` moving past it; a chunk without goes to the stretch
// [from, pos) of bytes without occurrences that the caller passes on. Returns where the scan
// stopped: where fewer than 64 bytes are left, where ChunkRoom() no longer fits before `toEnd`,
// or where a chunk with occurrences follows a stretch of more than 32 bytes (which the caller
// passes on first). Adds the occurrences to `count`; sets `touched` before the first one.
const char* ReplaceByteRun(const ByteReplacement& pair, const char*& from, const char* pos,
                           const char* end, char*& to, const char* toEnd, std::uint64_t& count,
                           bool& touched);

}  // namespace mirevo
