// The pairs of a plan grouped by whether they can meet: the rules one case at a time, then
// chains that mix pairs that meet with pairs that do not, run as grouped, against the pairs
// applied one after another.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream/PairLevels.h"
#include "core/stream/PairPlan.h"
#include "tests/support/MemoryStreams.h"

namespace mirevo {
namespace {

using testing::Pairs;
using testing::ReplaceChain;
using testing::StringSink;
using testing::StringSource;

const MatchOptions kPlain{}, kCase{.ignoreCase = true}, kWord{.word = true};

// Whether the second pair goes above the first.
bool Meet(const PairList& pairs, MatchOptions match) {
  std::vector<std::string> search, replace;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    search.push_back(testing::FoldedIf(match.ignoreCase, pairs.searchStrings[i]));
    replace.push_back(testing::FoldedIf(match.ignoreCase, pairs.replaceStrings[i]));
  }
  const std::vector<std::uint32_t> levels = PairLevels(search, replace, match);
  return levels[1] > levels[0];
}

TEST(PairPlanTest, WhenTwoPairsMeet) {
  struct Case {
    const char* label;
    PairList pairs;
    MatchOptions match;
    bool meet;
  };
  const Case cases[] = {
      {"search strings apart", Pairs({{"ab", "X"}, {"cd", "Y"}}), kPlain, false},
      {"the same search string", Pairs({{"ab", "X"}, {"ab", "Y"}}), kPlain, true},
      {"one search string in the other", Pairs({{"abc", "X"}, {"b", "Y"}}), kPlain, true},
      {"the other in the one", Pairs({{"b", "X"}, {"abc", "Y"}}), kPlain, true},
      {"an end of one begins the other", Pairs({{"ab", "X"}, {"bc", "Y"}}), kPlain, true},
      {"an end of the other begins the one", Pairs({{"bc", "X"}, {"ab", "Y"}}), kPlain, true},
      {"the later search string in the replacement", Pairs({{"x", "yab"}, {"ab", "Z"}}), kPlain,
       true},
      {"the replacement ends with its start", Pairs({{"x", "ya"}, {"ab", "Z"}}), kPlain, true},
      {"the replacement begins with its end", Pairs({{"x", "by"}, {"ab", "Z"}}), kPlain, true},
      {"the replacement inside it", Pairs({{"x", "a"}, {"zay", "Z"}}), kPlain, true},
      {"the earlier search string in the later replacement", Pairs({{"ab", "Z"}, {"x", "cab"}}),
       kPlain, true},
      {"two replacements alike", Pairs({{"a", "xyz"}, {"b", "xyz"}}), kPlain, false},
      {"a replacement and a search string apart", Pairs({{"x", "yy"}, {"ab", "Z"}}), kPlain, false},
      {"an empty replacement joins", Pairs({{"x", ""}, {"ab", "Z"}}), kPlain, true},
      {"an empty replacement, and later", Pairs({{"ab", "Z"}, {"x", ""}}), kPlain, true},
      {"a join cannot make one byte", Pairs({{"x", ""}, {"a", "Z"}}), kPlain, false},
      {"-w: the replacement ends a word where the search string did not",
       Pairs({{"ab", "a#"}, {".c", "Z"}}), kWord, true},
      {"the same without -w", Pairs({{"ab", "a#"}, {".c", "Z"}}), kPlain, false},
      {"-w: the replacement begins a word where the search string did not",
       Pairs({{"ab", "#b"}, {"c.", "Z"}}), kWord, true},
      {"-w: and the later pair's", Pairs({{".c", "Z"}, {"ab", "a#"}}), kWord, true},
      {"-w: the same kind of byte at either end", Pairs({{"ab", "aB"}, {".c", "Z"}}), kWord, false},
      {"-w: a word byte where the other would need a boundary", Pairs({{"ab", "a#"}, {"cd", "Z"}}),
       kWord, false},
      {"-w: an empty replacement after a word byte", Pairs({{"ab", ""}, {".", "Z"}}), kWord, true},
      {"-i: the later search string in the replacement, in other cases",
       Pairs({{"x", "AB"}, {"ab", "Z"}}), kCase, true},
      {"the same without -i", Pairs({{"x", "AB"}, {"ab", "Z"}}), kPlain, false},
      {"-i: search strings alike but for case", Pairs({{"Ab", "X"}, {"aB", "Y"}}), kCase, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Meet(c.pairs, c.match), c.meet) << c.label;
}

// A string with more strings inside it than are listed (each start of a^60 ends with a, aa, and
// so on) is taken to meet every earlier pair: here it meets "ac", which only the starts past the
// listed ones hold. Taken as meeting none, it would run before "ac" and replace what "ac" breaks.
TEST(PairPlanTest, AStringWithTooManyInsideMeetsEveryPair) {
  const std::string many = std::string(60, 'a') + "cd";
  const PairList pairs = Pairs({{"e", "ac"}, {"ac", "E"}, {many, "Z"}, {"q", "a"}});
  const PairPlan plan(pairs, kPlain);
  StringSource source(many);
  StringSink sink;
  StreamReplace(source, sink, plan, 4096, false);
  EXPECT_EQ(sink.out, ReplaceChain(many, pairs, nullptr, kPlain));
  EXPECT_EQ(sink.out, std::string(59, 'a') + "Ed");
}

// The level of most pairs takes its finder from the trie of every string, where "bc" is only the
// start of a replacement: after "xbc" the finder goes on from "c", the longest end it searches
// for, not from "bc" or from nothing. At each block size, so that "cd" falls on a block's edge.
TEST(PairPlanTest, TheCutOutFinderGoesOnFromItsOwnStrings) {
  const PairList pairs = Pairs({{"xbce", "1"}, {"cd", "2"}, {"u", "bcw"}, {"v", "3"}});
  const PairPlan plan(pairs, kPlain);
  ASSERT_EQ(plan.stages().size(), 1u);
  const std::string input = "xbcd xbce";
  for (std::size_t size = 1; size <= input.size(); ++size) {
    StringSource source(input);
    StringSink sink;
    StreamReplace(source, sink, plan, size, false);
    EXPECT_EQ(sink.out, "xb2 1") << "block size " << size;
  }
}

// Pairs over a few letters, digits and word-parting bytes: some meet, many do not, so levels of
// many pairs and levels of few come in one chain; the input is made of their strings and pieces.
TEST(PairPlanTest, MixedChainsGiveWhatThePairsOneAfterAnotherGive) {
  std::mt19937 random(20270106);
  const std::string alphabet = "abcdefgh0123_.+ ABC";
  auto randomString = [&](std::size_t minLength, std::size_t maxLength) {
    std::string s(minLength + random() % (maxLength - minLength + 1), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  int grouped = 0;
  for (int i = 0; i < 1500; ++i) {
    const MatchOptions match{.ignoreCase = i % 3 == 1, .word = i % 4 == 2};
    PairList pairs;
    const std::size_t count = 6 + random() % 30;
    for (std::size_t k = 0; k < count; ++k) {
      pairs.Add(randomString(2, 5), random() % 6 == 0 ? "" : randomString(1, 5));
    }
    std::string input;
    while (input.size() < 400) {
      const std::size_t k = random() % count;
      const std::string& piece = random() % 2 ? pairs.searchStrings[k] : pairs.replaceStrings[k];
      input += random() % 4 ? piece : randomString(1, 3);
    }
    const PairPlan plan(pairs, match);
    for (const PairPlan::Stage& stage : plan.stages()) grouped += stage.group != nullptr;
    const std::size_t size = 1 + random() % 64;
    SCOPED_TRACE("case " + std::to_string(i));
    StringSource source(input);
    StringSink sink;
    const StreamStats stats = StreamReplace(source, sink, plan, size, i % 8 == 0);
    std::vector<std::uint64_t> counts;
    ASSERT_EQ(sink.out, ReplaceChain(input, pairs, &counts, match));
    ASSERT_EQ(stats.replacements, counts);
  }
  // Most chains hold a level of several pairs: the group's stage is what is tested here.
  EXPECT_GT(grouped, 500);
}

}  // namespace
}  // namespace mirevo
