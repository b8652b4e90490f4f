// The many-string finder against a plain one: every start tried in turn, each string compared in
// full. The strings of one finder never overlap, as those of one level of a plan never do.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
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

// The finder of `strings` cut out of a trie that also holds `others`, which may overlap them
// and each other, as a plan's trie of search strings and replacements does.
MultiFinder CutOut(const std::vector<std::string>& strings, const std::vector<std::string>& others,
                   bool fold) {
  std::vector<std::string> all = others;
  all.insert(all.begin(), strings.begin(), strings.end());
  std::vector<std::uint32_t> ends;
  ByteTrie whole(all, ends);
  ends.resize(strings.size());
  std::vector<std::uint32_t> links = whole.SuffixLinks();
  return MultiFinder(std::move(whole), std::move(links), ends, fold);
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
    // Cut out beside strings that hold, begin or end with pieces of the text and the strings.
    const MultiFinder made(Views(c.strings), c.fold);
    const MultiFinder cut = CutOut(c.strings, {c.text, c.text.substr(1), "x" + c.text}, c.fold);
    for (const MultiFinder* finder : {&made, &cut}) {
      const std::string label = std::string(c.label) + (finder == &cut ? ", cut out" : "");
      EXPECT_EQ(ByFinder(c.text, *finder), Plainly(c.text, c.strings, c.fold)) << label;
      for (const bool whole : {false, true}) {
        for (std::size_t size = 0; size <= c.text.size(); ++size) {
          const std::string_view text = std::string_view(c.text).substr(0, size);
          EXPECT_EQ(finder->Hold(text.data(), text.data() + text.size(), whole),
                    PlainHold(text, c.strings, c.fold, whole))
              << label << ", the first " << size << " bytes" << (whole ? ", whole" : "");
        }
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
    // Every other case cut out of a trie that also holds random strings, overlapping or not.
    std::vector<std::string> others;
    if (i % 2 == 1) {
      for (int k = 0; k < 12; ++k) others.push_back(text(1 + random() % 8));
    }
    const MultiFinder finder =
        others.empty() ? MultiFinder(Views(strings), fold) : CutOut(strings, others, fold);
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
