// The one-string finder alone, against glibc's memmem: every start in every buffer, by the
// vector filter, the byte-wise tail and the fallback after too many failed candidates.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/stream/Finder.h"

namespace mirevo {
namespace {

using namespace std::string_literals;

// Every occurrence from `p` on, left to right without overlap, as ListOccurrences lists them.
std::string Listed(const std::string& needle, const std::string& haystack) {
  Finder finder(needle);
  std::string starts;
  const char* pos = haystack.data();
  const char* const end = haystack.data() + haystack.size();
  const char* hits[3];
  for (std::size_t found; (found = ListOccurrences(finder, needle.size(), pos, end, hits, 3));) {
    for (std::size_t i = 0; i < found; ++i)
      starts += std::to_string(hits[i] - haystack.data()) + " ";
    if (found < 3) break;
  }
  return starts;
}

std::string ByMemmem(const std::string& needle, const std::string& haystack) {
  std::string starts;
  const char* pos = haystack.data();
  const char* const end = haystack.data() + haystack.size();
  while (const void* hit = memmem(pos, end - pos, needle.data(), needle.size())) {
    const char* at = static_cast<const char*>(hit);
    starts += std::to_string(at - haystack.data()) + " ";
    pos = at + needle.size();
  }
  return starts;
}

TEST(FinderTest, FindsWhatMemmemFinds) {
  struct Case {
    const char* label;
    std::string needle, haystack;
  };
  const std::string aaa(5000, 'a');
  const Case cases[] = {
      {"one byte", "x", "axbxxcx"},
      {"two bytes, self-overlapping", "aa", "aaaaab"},
      {"at the very start and end", "abc", "abcxyzabc"},
      {"first and last byte fit, the middle not", "abcd", std::string(100, 'a') + "abxd" + "abcd"},
      {"last byte only", "ab", std::string(64, 'b')},
      {"longer than the haystack", "abcdef", "abc"},
      {"empty haystack", "ab", ""},
      {"high bytes and NUL", std::string("\xff\0\x80", 3), std::string("\0\xff\0\x80\xff\0", 6)},
      // A repeated byte with another last one has no candidate at all.
      {"aaa...ab over aaa...", aaa + "b", aaa + aaa + "ab" + aaa + "b"},
      // Candidates that fail late make the filter give up for memmem.
      {"fails in the middle", "a" + std::string(300, 'b') + "a",
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "a" + std::string(299, 'b') + "ca";
         return s + "a" + std::string(300, 'b') + "a";
       }()},
  };
  for (const Case& c : cases) {
    // From every start up to one vector's width, so the filter's blocks fall everywhere.
    for (std::size_t skip = 0; skip <= std::min<std::size_t>(40, c.haystack.size()); ++skip) {
      const std::string haystack = c.haystack.substr(skip);
      EXPECT_EQ(Listed(c.needle, haystack), ByMemmem(c.needle, haystack))
          << c.label << ", from " << skip;
    }
  }
}

TEST(FinderTest, RandomBuffersOverSmallAlphabets) {
  std::mt19937 random(20270104);
  for (int i = 0; i < 3000; ++i) {
    const std::string alphabet = i % 2 ? "ab" : "abc\0"s;
    auto text = [&](std::size_t size) {
      std::string s(size, ' ');
      for (char& ch : s) ch = alphabet[random() % alphabet.size()];
      return s;
    };
    const std::string needle = text(1 + random() % 12);
    const std::string haystack = text(random() % 400);
    ASSERT_EQ(Listed(needle, haystack), ByMemmem(needle, haystack)) << "case " << i;
  }
}

}  // namespace
}  // namespace mirevo
