// File-name matching with the two wildcards: "*" matches any run of bytes (none included), "?"
// exactly one character (a whole UTF-8 sequence when the name is valid UTF-8, else one byte).
// Every other byte matches itself, case-sensitively; a leading dot is not special; "*.*" matches
// every name.
#pragma once

#include <string_view>

namespace mirevo {

bool MatchName(std::string_view pattern, std::string_view name);

}  // namespace mirevo
