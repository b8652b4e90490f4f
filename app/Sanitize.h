// Makes a byte string safe to show on a terminal: C0 controls but the tab, DEL, C1 controls
// (whether written as UTF-8 or as raw bytes) and every byte that is not part of valid UTF-8
// become visible escapes such as "\n", "\x1b" or "\xc2\x9b", so a file name or search string
// can never send a command to a terminal. A tab stays a tab: it only moves to the next column
// stop, and tab-indented text stays readable. Valid printable UTF-8 passes unchanged; a
// backslash stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace mirevo {

std::string SanitizeForDisplay(std::string_view text);

}  // namespace mirevo
