// Makes a byte string safe to show: control bytes (below 32, and 127) become visible escapes
// such as "\n", "\t" or "\x1b", and a backslash is left as it is, so a file name or search string
// can never send escape sequences to a terminal. Other bytes, UTF-8 included, pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace mirevo {

std::string SanitizeForDisplay(std::string_view text);

}  // namespace mirevo
