#include "app/Sanitize.h"

namespace mirevo {

std::string SanitizeForDisplay(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 32 && c != 127) {
      shown += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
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
  return shown;
}

}  // namespace mirevo
