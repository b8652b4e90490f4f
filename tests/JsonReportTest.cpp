/*
 * Pins the exact bytes of the JSON report: first single strings, then whole records with their
 * closing newline. Bytes that form no valid UTF-8 must survive the trip, so a small decoder here
 * undoes the escapes and random byte strings are sent through JsonString and back. The table fixes
 * how the escapes look, while the round trip shows that no two of the tried names lose their
 * difference.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/report/JsonReport.h"

namespace mirevo {
namespace {

using namespace std::string_literals;

TEST(JsonReportTest, StringEscapes) {
  const struct {
    const char* label;
    std::string in, expected;
  } cases[] = {
      {"plain", "src/a b.txt", "\"src/a b.txt\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control bytes", "\n\t\r\x01\x7f"s + '\0', "\"\\n\\t\\r\\u0001\\u007f\\u0000\""},
      {"C1 controls as UTF-8", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0",
       "\"\\u0080\\u009b\\u009f\xc2\xa0\""},
      {"valid UTF-8 of every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"Latin-1 byte", "caf\xe9.txt", "\"caf\\udce9.txt\""},
      {"truncated sequence", "\xe2\x82", "\"\\udce2\\udc82\""},
      {"overlong slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"stray continuation then valid", "\x80\xc3\xa9", "\"\\udc80\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.expected) << c.label;
}

// Reads a string as the documented scheme says: \udc80-\udcff back to their bytes, every other
// code point to UTF-8.
std::string Decode(const std::string& json) {
  std::string out;
  // Both bounds leave out the surrounding quotes.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      out += json[i];
      continue;
    }
    const char e = json[++i];
    if (e != 'u') {
      // A quote or a backslash stands for itself after the backslash.
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      continue;
    }
    const unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
    // Stops on the last hex digit; the loop's own step moves past it.
    i += 4;
    if (code >= 0xdc80) {
      out += static_cast<char>(code - 0xdc00);
    } else if (code >= 0x80) {  // only C1 controls are escaped among these
      // The two-byte form: 0x9b becomes 0xc2 0x9b.
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(code);
    }
  }
  return out;
}

TEST(JsonReportTest, EveryByteStringComesBack) {
  std::mt19937 random(12);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so the empty name is tried too.
    std::string name(random() % 12, '\0');
    // Mostly high bytes, so valid and invalid sequences mix.
    for (char& c : name)
      c = static_cast<char>(random() % 3 == 0 ? random() % 128 : 128 + random() % 128);
    const std::string json = JsonString(name);
    ASSERT_EQ(Decode(json), name) << json;
  }
}

TEST(JsonReportTest, Records) {
  // Without a display name the path is repeated there.
  EXPECT_EQ(
      JsonFileRecord("a.txt", {3, 0, 1}, true),
      "{\"path\":\"a.txt\",\"replacements\":[3,0,1],\"changed\":true,\"display\":\"a.txt\"}\n");
  EXPECT_EQ(JsonFileRecord("b", {}, false),
            "{\"path\":\"b\",\"replacements\":[],\"changed\":false,\"display\":\"b\"}\n");
  // The display name beside the absolute path, escaped the same way.
  EXPECT_EQ(JsonFileRecord("/w/d/\x01\xff.txt", {1}, true, "d/\x01\xff.txt"),
            "{\"path\":\"/w/d/\\u0001\\udcff.txt\",\"replacements\":[1],\"changed\":true,"
            "\"display\":\"d/\\u0001\\udcff.txt\"}\n");
  // Unchanged is 5 - 2 = 3 and the total 4 + 0 + 1 + 0 = 5; unmatched lists the zero counts by
  // position from 0, here 1 and 3.
  RunTotals totals{
      .files = 5, .changed = 2, .replacements = {4, 0, 1, 0}, .dryRun = true, .complete = false};
  EXPECT_EQ(JsonSummaryRecord(totals),
            "{\"summary\":{\"files\":5,\"changed\":2,\"unchanged\":3,\"replacements\":[4,0,1,"
            "0],\"total\":5,\"unmatched\":[1,3],\"dry_run\":true,\"complete\":false}}\n");
  EXPECT_EQ(JsonWarningRecord(7, "'a\tb' \xff"),
            "{\"warning\":{\"line\":7,\"text\":\"'a\\tb' \\udcff\"}}\n");
  // The file key appears only when a name is passed.
  EXPECT_EQ(JsonWarningRecord(1, "x", "more.txt"),
            "{\"warning\":{\"line\":1,\"text\":\"x\",\"file\":\"more.txt\"}}\n");
  EXPECT_EQ(JsonBinaryRecord("/w/logo.png", "logo.png"),
            "{\"binary\":{\"path\":\"/w/logo.png\",\"display\":\"logo.png\"}}\n");
}

}  // namespace
}  // namespace mirevo
