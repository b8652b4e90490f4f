#include <gtest/gtest.h>

#include "core/walk/NameMatch.h"

namespace mirevo {
namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

const Case kCases[] = {
    {"*.txt", "a.txt", true},
    {"*.txt", ".txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "A.TXT", false},  // case-sensitive
    {"*", ".profile", true},    // a leading dot is not special
    {"*.*", "Makefile", true},  // every name, as users expect
    {"*.*", ".hidden", true},
    {"?", "a", true},
    {"?", "ab", false},
    {"?", "", false},
    {"?.txt", "\xc3\xa9.txt", true},    // one UTF-8 character
    {"??.txt", "\xc3\xa9.txt", false},  // not two bytes
    {"??.txt", "\xff\xfe.txt", true},   // invalid UTF-8: bytes
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"*ab", "aab", true},
    {"**", "", true},
    {"", "", true},
    {"", "a", false},
    {"[ab].txt", "a.txt", false},  // no bracket expressions
    {"[ab].txt", "[ab].txt", true},
    {"a\\b", "a\\b", true},  // a backslash is an ordinary byte
    {"*?", "\xc3\xa9", true},
    {"report-2026-?"
     "?-*.log",
     "report-2026-12-22.log", true},
};

TEST(NameMatchTest, Table) {
  for (const Case& c : kCases) {
    EXPECT_EQ(MatchName(c.pattern, c.name), c.matches)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

}  // namespace
}  // namespace mirevo
