// The many-string finder against a plain one: every start tried in turn, each string compared in
// full. The strings of one finder never overlap, as those of one level of a plan never do.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream/MultiFinder.h"

namespace mirevo {
namespace {

char Fold(char c, bool fold) {
  return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool At(std::string_view text, std::size_t p, std::string_view s, bool fold) {
  if (p + s.size() > text.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (Fold(text[p + k], fold) != s[k]) return false;
  }
  return true;
}

// Whether an occurrence of `a` and one of `b` can share a byte in some text.
bool CanOverlap(std::string_view a, std::string_view b) {
  if (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos) return true;
  for (std::size_t k = 1; k < std::min(a.size(), b.size()); ++k) {
    if (a.substr(a.size() - k) == b.substr(0, k) || b.substr(b.size() - k) == a.substr(0, k)) {
      return true;
    }
  }
  return false;
}

// "start:string " for every occurrence, leftmost first, none overlapping.
std::string Plainly(std::string_view text, const std::vector<std::string>& strings, bool fold) {
  std::string found;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t which = strings.size();
    for (std::size_t i = 0; i < strings.size() && which == strings.size(); ++i) {
      if (At(text, p, strings[i], fold)) which = i;
    }
    if (which == strings.size()) {
      ++p;
      continue;
    }
    found += std::to_string(p) + ":" + std::to_string(which) + " ";
    p += strings[which].size();
  }
  return found;
}

std::string ByFinder(std::string_view text, const MultiFinder& finder) {
  std::string found;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  std::uint32_t which = 0;
  while (const char* at = finder.Find(p, end, which)) {
    found += std::to_string(at - text.data()) + ":" + std::to_string(which) + " ";
    p = at + finder.length(which);
  }
  return found;
}

// The longest end of `text` that begins a string without being it (or, with `whole`, is it).
std::size_t PlainHold(std::string_view text, const std::vector<std::string>& strings, bool fold,
                      bool whole) {
  for (std::size_t k = text.size(); k > 0; --k) {
    const std::string_view end = text.substr(text.size() - k);
    for (const std::string& s : strings) {
      if ((k < s.size() || (whole && k == s.size())) && At(end, 0, s.substr(0, k), fold)) {
        return k;
      }
    }
  }
  return 0;
}

std::vector<std::string_view> Views(const std::vector<std::string>& strings) {
  return std::vector<std::string_view>(strings.begin(), strings.end());
}

TEST(MultiFinderTest, FindsWhatTheStringsFindOneByOne) {
  struct Case {
    const char* label;
    std::vector<std::string> strings;
    std::string text;
    bool fold;
  };
  const Case cases[] = {
      {"one first byte", {"w01x", "w02x", "w1"}, "aw01xw02xw01w1w", false},
      {"many first bytes", {"cat", "dog", "bird", "e"}, "catdogbirdcaxdoe cat", false},
      {"a string repeating itself", {"aba", "cc"}, "ababa cc abababa", false},
      {"a near miss then a hit", {"abcd", "bcx"}, "abcxabcd abcbcx", false},
      {"at the very end", {"xy", "z"}, "qqxy", false},
      {"high bytes and NUL",
       {std::string("\xff\0", 2), "\x80\x81"},
       std::string("\xff\0\x80\x81\xff", 5),
       false},
      {"-i: capitals in the text match", {"cat", "dog"}, "CaT dOG cAt", true},
      {"-i: bytes above ASCII match only themselves",
       {"\xe9t\xe9", "ab"},
       "\xc9T\xc9 \xe9T\xe9 AB",
       true},
      {"one string", {"needle"}, "haystack needle needles", false},
  };
  for (const Case& c : cases) {
    const MultiFinder finder(Views(c.strings), c.fold);
    EXPECT_EQ(ByFinder(c.text, finder), Plainly(c.text, c.strings, c.fold)) << c.label;
    for (const bool whole : {false, true}) {
      for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
        const std::string_view text = std::string_view(c.text).substr(0, cut);
        EXPECT_EQ(finder.Hold(text.data(), text.data() + text.size(), whole),
                  PlainHold(text, c.strings, c.fold, whole))
            << c.label << ", the first " << cut << " bytes" << (whole ? ", whole" : "");
      }
    }
  }
}

TEST(MultiFinderTest, RandomStringsOverSmallAlphabets) {
  std::mt19937 random(20270105);
  for (int i = 0; i < 1500; ++i) {
    const bool fold = i % 3 == 0;
    const std::string alphabet = fold ? "abcABC." : i % 2 ? "abcd" : "ab\xff";
    auto text = [&](std::size_t size) {
      std::string s(size, ' ');
      for (char& ch : s) ch = alphabet[random() % alphabet.size()];
      return s;
    };
    // Strings that cannot overlap, taken greedily from random ones.
    std::vector<std::string> strings;
    for (int k = 0; k < 40 && strings.size() < 12; ++k) {
      std::string s = text(1 + random() % 6);
      for (char& ch : s) ch = Fold(ch, fold);
      bool free = true;
      for (const std::string& t : strings) free = free && !CanOverlap(s, t);
      if (free) strings.push_back(s);
    }
    // The text mostly made of the strings and pieces of them, so occurrences are dense.
    std::string input;
    while (input.size() < 200) {
      const std::string& s = strings[random() % strings.size()];
      input += random() % 3 ? s.substr(random() % s.size()) : text(1 + random() % 3);
    }
    const MultiFinder finder(Views(strings), fold);
    ASSERT_EQ(ByFinder(input, finder), Plainly(input, strings, fold)) << "case " << i;
    const std::size_t cut = random() % input.size();
    const bool whole = random() % 2;
    ASSERT_EQ(finder.Hold(input.data(), input.data() + cut, whole),
              PlainHold(std::string_view(input).substr(0, cut), strings, fold, whole))
        << "case " << i;
  }
}

}  // namespace
}  // namespace mirevo
