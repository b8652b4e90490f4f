/*
 * Checks that text meant for a terminal has its control characters and invalid UTF-8 written as
 * escapes, with tabs and valid text left alone. A table covers the named kinds of input, and a
 * second test goes through all two-byte strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/Sanitize.h"

namespace mirevo {
namespace {

TEST(SanitizeForDisplayTest, EscapesEverythingATerminalCouldTakeAsACommand) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  // Some literals are split after a hex escape because the escape takes in as many hex digits as
  // follow: written in one piece, \x9b and the 2 behind it would be read as one number.
  const Case cases[] = {
      {"plain text and a backslash", "a b\\c.txt", "a b\\c.txt"},
      {"C0 controls, a tab left a tab", "\x1b[2J\n\t\r\x07", "\\x1b[2J\\n\t\\r\\x07"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI and OSC as UTF-8",
       "\xc2\x9b"
       "2J \xc2\x9d"
       "0;t",
       "\\xc2\\x9b2J \\xc2\\x9d0;t"},
      {"C1 as raw bytes",
       "\x9b"
       "2J\x9d",
       "\\x9b2J\\x9d"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      {"valid UTF-8 stays", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"invalid bytes", "bad\xff\xfe", "bad\\xff\\xfe"},
      {"truncated sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"truncated sequence before ASCII", "\xe2\x82x", "\\xe2\\x82x"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"lone continuation byte", "\x80", "\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SanitizeForDisplay(c.text), c.shown);
  }
}

TEST(SanitizeForDisplayTest, NoTwoByteInputLetsAControlThrough) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string shown =
          SanitizeForDisplay(std::string{static_cast<char>(a), static_cast<char>(b)});
      for (std::size_t i = 0; i < shown.size(); ++i) {
        // Bytes 0x80 to 0x9F are C1 controls when raw or after 0xC2. After another lead byte they
        // are part of a character, as in c3 9f, and may stay.
        const auto c = static_cast<unsigned char>(shown[i]);
        // A tab alone of the controls is let through: it commands nothing.
        ASSERT_FALSE((c < 32 && c != '\t') || c == 127 ||
                     (c >= 0x80 && c <= 0x9F &&
                      (i == 0 || static_cast<unsigned char>(shown[i - 1]) == 0xC2)))
            << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace mirevo
