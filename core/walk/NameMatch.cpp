#include "core/walk/NameMatch.h"

#include <cstddef>

namespace mirevo {

namespace {

// Length of the UTF-8 sequence starting at name[i], or 0 if it is not a valid one.
std::size_t Utf8Length(std::string_view name, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (i + length > name.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates, and code points past U+10FFFF.
  const unsigned char second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return length;
}

bool IsValidUtf8(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8Length(name, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

bool MatchName(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  const bool utf8 = IsValidUtf8(name);
  // After a "*" run that ended inside a sequence, "?" takes single bytes until the next lead.
  const auto charLength = [&](std::size_t i) -> std::size_t {
    const std::size_t length = utf8 ? Utf8Length(name, i) : 1;
    return length == 0 ? 1 : length;
  };

  // Greedy match with one backtrack point: the last "*" seen and where its run would end next.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += charLength(n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      ++starN;
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace mirevo
