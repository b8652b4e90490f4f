#include "app/Sanitize.h"

namespace mirevo {

namespace {

void Escape(std::string& shown, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n':
      shown += "\\n";
      break;
    case '\r':
      shown += "\\r";
      break;
    default:
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
  }
}

// The length of the valid UTF-8 sequence at the start of `text` that encodes a character other
// than a C1 control, or 0. Overlong forms, surrogates and values above U+10FFFF are invalid.
std::size_t PrintableSequence(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF) || (value >= 0x80 && value <= 0x9F)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string SanitizeForDisplay(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 32 && c < 127) || c == '\t') {
      shown += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? PrintableSequence(text.substr(i)) : 0) {
      shown.append(text.substr(i, length));
      i += length;
    } else {
      // A C1 control written as UTF-8 is escaped byte by byte, like any invalid byte.
      Escape(shown, c);
      ++i;
    }
  }
  return shown;
}

}  // namespace mirevo
