// The usage text, line by line, as the usage window shows it and --help prints it.
#pragma once

#include <array>
#include <string_view>

namespace mirevo {

inline constexpr std::array<std::string_view, 7> kUsageLines = {
    "mirevo [path][sourcefilename] [path][stringfilename] [-r]",
    "sourcefilename: any ascii file (.txt, .html etc.)",
    "stringfilename: an ascii file containing any number of",
    "pairs of strings that are to be replaced, one pair on each",
    "line, original string first, replacement string second,",
    "separated by any number of spaces.",
    "r-switch: replace recursively in dirs below current dir.",
};

}  // namespace mirevo
