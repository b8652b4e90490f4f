#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/stream/StreamReplace.h"
#include "tests/support/MemoryStreams.h"

namespace mirevo {
namespace {

using testing::Pairs;
using testing::ReplaceAll;
using testing::ReplaceChain;
using testing::StringSink;
using testing::StringSource;

std::string Stream(const std::string& in, const PairList& pairs, std::size_t bufferSize,
                   bool background, StreamStats* stats = nullptr, MatchOptions match = {}) {
  StringSource source(in);
  StringSink sink;
  const StreamStats got = StreamReplace(source, sink, pairs, bufferSize, background, match);
  EXPECT_EQ(got.bytesRead, in.size());
  EXPECT_EQ(got.bytesWritten, sink.out.size());
  EXPECT_EQ(got.replacements.size(), pairs.size());
  if (stats != nullptr) *stats = got;
  return sink.out;
}

// Block boundaries must not matter: every case runs through tiny and default buffers, on this
// thread and with the helper threads.
const std::size_t kBufferSizes[] = {1, 2, 3, 7, 64, kDefaultBufferSize};
const bool kModes[] = {false, true};

struct Case {
  const char* label;
  PairList pairs;
  std::string input, expected;
};

using namespace std::string_literals;

const Case kCases[] = {
    // One pair.
    {"overlap aa in aaa", Pairs({{"aa", "b"}}), "aaa", "ba"},
    {"overlap aa in aaaa", Pairs({{"aa", "b"}}), "aaaa", "bb"},
    {"aba in abab", Pairs({{"aba", "X"}}), "abab", "Xb"},
    {"aba in ababa", Pairs({{"aba", "X"}}), "ababa", "Xba"},
    {"aab after a stray a", Pairs({{"aab", "X"}}), "aaab", "aX"},
    {"deletion does not rejoin", Pairs({{"ab", ""}}), "aabb", "ab"},
    {"replacement not searched", Pairs({{"a", "aa"}}), "aa", "aaaa"},
    {"NUL inside breaks a match", Pairs({{"ab", "X"}}), "a\0b"s, "a\0b"s},
    {"NUL before a match", Pairs({{"ab", "X"}}), "\0ab"s, "\0X"s},
    {"occurrence at the end", Pairs({{"abc", ""}}), "xabc", "x"},
    {"occurrence at the start", Pairs({{"abc", ""}}), "abcx", "x"},
    {"CRLF across lines", Pairs({{"\r\n", "\n"}}), "a\r\nb\r\n", "a\nb\n"},
    {"empty input", Pairs({{"a", "b"}}), "", ""},
    {"input shorter than search", Pairs({{"abcdef", "X"}}), "abc", "abc"},
    {"no occurrence", Pairs({{"zz", "X"}}), "hello world", "hello world"},
    {"whole input is one occurrence", Pairs({{"hello", "bye"}}), "hello", "bye"},
    {"high bytes", Pairs({{"\xff\xfe", "\x80"}}), "a\xff\xfe\xff\xfe", "a\x80\x80"},
    // Chains: each pair sees what the pairs before it produced.
    {"no pairs", PairList{}, "abc", "abc"},
    {"later pair rewrites an earlier result", Pairs({{"cat", "dog"}, {"dog", "bird"}}),
     "cat and dog", "bird and bird"},
    {"swap through a placeholder", Pairs({{"alpha", "TMPX"}, {"beta", "alpha"}, {"TMPX", "beta"}}),
     "alpha beta alphabeta", "beta alpha betaalpha"},
    {"a pair undoes the one before", Pairs({{"a", "b"}, {"b", "a"}}), "ab ba", "aa aa"},
    {"replacement and its neighbours form the next search", Pairs({{"a", "b"}, {"bb", "X"}}),
     "ab ba bab", "X X Xb"},
    {"deletion joins the next pair's search", Pairs({{"-", ""}, {"ab", "Y"}}), "a-b a--b", "Y Y"},
    {"growth, then a longer search over it", Pairs({{"x", "abcabcabc"}, {"cabca", "Z"}}), "xx",
     "abZbZbcabc"},
    {"growth doubles twice", Pairs({{"a", "aa"}, {"aa", "aaaa"}}), "aaa", std::string(12, 'a')},
    {"a pair deletes everything", Pairs({{"a", ""}, {"b", "c"}}), "aaaa", ""},
    {"same search twice", Pairs({{"a", "b"}, {"a", "c"}}), "aa", "bb"},
};

TEST(StreamReplaceTest, CasesAtEveryBufferSizeInBothModes) {
  for (const Case& c : kCases) {
    for (const bool background : kModes) {
      for (const std::size_t size : kBufferSizes) {
        SCOPED_TRACE(std::string(c.label) + ", buffer " + std::to_string(size) +
                     (background ? ", threads" : ""));
        StreamStats stats;
        EXPECT_EQ(Stream(c.input, c.pairs, size, background, &stats), c.expected);
        std::vector<std::uint64_t> counts;
        ReplaceChain(c.input, c.pairs, &counts);
        EXPECT_EQ(stats.replacements, counts);
      }
    }
  }
}

constexpr MatchOptions kCase{.ignoreCase = true};
constexpr MatchOptions kWord{.word = true};
constexpr MatchOptions kCaseWord{.ignoreCase = true, .word = true};

struct MatchCase {
  const char* label;
  MatchOptions match;
  PairList pairs;
  std::string input, expected;
};

const MatchCase kMatchCases[] = {
    // -i: ASCII letters only; the replacement as given.
    {"every case mix", kCase, Pairs({{"Cat", "dog"}}), "cat CAT cAt caT Cat",
     "dog dog dog dog dog"},
    {"replacement as given", kCase, Pairs({{"abc", "XyZ"}}), "ABC abc", "XyZ XyZ"},
    {"one-byte search", kCase, Pairs({{"a", "b"}}), "aAbA", "bbbb"},
    {"one-byte search, long replacement", kCase, Pairs({{"q", "<q>"}}), "Qq", "<q><q>"},
    {"bytes 0x20 apart that are no letters", kCase, Pairs({{"[@", "X"}}), "{` [@ {@ [`",
     "{` X {@ [`"},
    {"UTF-8 letters do not fold", kCase, Pairs({{"\xc3\xa9", "e"}}), "\xc3\x89\xc3\xa9",
     "\xc3\x89"
     "e"},
    {"high bytes match only themselves", kCase, Pairs({{"\xe1", "A"}}), "\xc1\xe1",
     "\xc1"
     "A"},
    {"overlap as without the option", kCase, Pairs({{"aA", "b"}}), "AaA", "bA"},
    {"a later pair folds what an earlier one wrote", kCase, Pairs({{"x", "AB"}, {"ab", "c"}}),
     "xaB", "cc"},
    // -w: the bytes beside an occurrence, in its pair's input.
    {"a rejected occurrence hides no later one", kWord, Pairs({{"aa", "X"}}), "aaa aa", "aaa X"},
    {"a rejected occurrence hides no overlapping one", kWord, Pairs({{"a a", "X"}}), "ba a a",
     "ba X"},
    {"overlapping occurrences, the last qualifies", kWord, Pairs({{"aba", "X"}}), "ababa aba",
     "ababa X"},
    {"letters, digits and _ join; the rest part", kWord, Pairs({{"cat", "X"}}),
     "cat concat cat_ _cat cat9 9cat (cat) cat-cat\xc3\xa9"
     "cat",
     "X concat cat_ _cat cat9 9cat (X) X-X\xc3\xa9"
     "X"},
    {"the whole input", kWord, Pairs({{"abc", "X"}}), "abc", "X"},
    {"empty replacement", kWord, Pairs({{"the", ""}}), "the other the", " other "},
    {"search beginning with a non-word byte", kWord, Pairs({{"(x", "X"}}), "a(x (x b(x)",
     "a(x X b(x)"},
    {"search ending with a non-word byte", kWord, Pairs({{"x.", "X"}}), "x.y x. ax.", "x.y X ax."},
    {"search of non-word bytes only", kWord, Pairs({{"--", "="}}), "a-- -- --b ---",
     "a-- = --b =-"},
    {"one-byte search", kWord, Pairs({{"a", "b"}}), "a aa a_a a.a", "b aa a_a b.b"},
    {"after a replaced occurrence its last byte is the neighbour", kWord, Pairs({{"ab", "X"}}),
     "ab ab abab", "X X abab"},
    {"a later pair sees what an earlier one wrote", kWord, Pairs({{"cat", "dog_"}, {"dog", "X"}}),
     "cat dog", "dog_ X"},
    {"an earlier deletion makes a boundary", kWord, Pairs({{"xy", ""}, {"a", "B"}}), "a xy a",
     "B  B"},
    {"an earlier pair's word byte joins", kWord, Pairs({{"-", "_"}, {"a", "B"}}), "a - a", "B _ B"},
    // Both.
    {"whole words of any case", kCaseWord, Pairs({{"Word", "w"}}), "WORD words sword word Word.",
     "w words sword w w."},
    {"a rejected occurrence at the end of a folded window", kCaseWord, Pairs({{"a", "X"}}),
     std::string(32767, '.') + "Az.a", std::string(32767, '.') + "Az.X"},
    {"chain of both", kCaseWord, Pairs({{"ONE", "1"}, {"1", "I"}}), "one One 21 oNe1",
     "I I 21 oNe1"},
};

// The model is checked on the table as well, so a fuzz target or table built on it is sound.
TEST(StreamReplaceTest, MatchOptionCasesAtEveryBufferSizeInBothModes) {
  for (const MatchCase& c : kMatchCases) {
    std::vector<std::uint64_t> counts;
    ASSERT_EQ(ReplaceChain(c.input, c.pairs, &counts, c.match), c.expected) << c.label;
    for (const bool background : kModes) {
      for (const std::size_t size : kBufferSizes) {
        SCOPED_TRACE(std::string(c.label) + ", buffer " + std::to_string(size) +
                     (background ? ", threads" : ""));
        StreamStats stats;
        EXPECT_EQ(Stream(c.input, c.pairs, size, background, &stats, c.match), c.expected);
        EXPECT_EQ(stats.replacements, counts);
      }
    }
  }
}

// Random chains over an alphabet of letters in both cases, word and non-word bytes, with every
// mix of the options, against the model.
TEST(StreamReplaceTest, MatchOptionChainsMatchTheModelOnRandomInputs) {
  std::mt19937 random(20261226);
  const std::string alphabet = "aAbB_ .\n"s;
  auto randomString = [&](std::size_t maxLength, std::size_t minLength) {
    std::uniform_int_distribution<std::size_t> length(minLength, maxLength);
    std::string s(length(random), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  const MatchOptions options[] = {kCase, kWord, kCaseWord};
  for (int i = 0; i < 3000; ++i) {
    const MatchOptions match = options[i % 3];
    PairList pairs;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 4)(random);
    for (std::size_t k = 0; k < count; ++k) pairs.Add(randomString(5, 1), randomString(4, 0));
    const std::string input = randomString(300, 0);
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    SCOPED_TRACE("case " + std::to_string(i));
    StreamStats stats;
    std::vector<std::uint64_t> counts;
    ASSERT_EQ(Stream(input, pairs, size, i % 8 == 0, &stats, match),
              ReplaceChain(input, pairs, &counts, match));
    ASSERT_EQ(stats.replacements, counts);
  }
}

// With -i the input is folded a window at a time: occurrences across the windows' edges and
// across the read blocks, search strings longer than a window, words over megabytes.
TEST(StreamReplaceTest, MatchOptionsOverLargeInputs) {
  std::mt19937 random(20261227);
  std::string text;
  while (text.size() < (2u << 20) + 100000) {
    static const char* const kWords[] = {"word", "Word", "WORDS", "sword", "word_", "w0rd"};
    text += kWords[random() % 6];
    text += " \n.("[random() % 4];
  }
  std::string longSearch(40000, 'x');
  for (char& c : longSearch) c = "abAB "[random() % 5];
  std::string longFolded = longSearch;
  for (char& c : longFolded) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // The long search string at offsets about the fold window and the read block, in a changed case.
  // Inserted from the back, so each offset is one of the text before.
  for (const std::size_t at : {std::size_t{2u << 20}, std::size_t{1u << 20} - 20000,
                               std::size_t{70000}, std::size_t{32760}}) {
    text.replace(at, 0, " " + longFolded + " ");
  }
  const PairList pairs = Pairs({{"word", "term"}, {longSearch, "L"}, {"TERM", "w"}});
  for (const MatchOptions match : {kCase, kWord, kCaseWord}) {
    std::vector<std::uint64_t> counts;
    const std::string expected = ReplaceChain(text, pairs, &counts, match);
    if (match.ignoreCase) {
      ASSERT_EQ(counts[1], 4u);
    }
    for (const bool background : kModes) {
      for (const std::size_t size : {std::size_t{4096}, std::size_t{65536}, kDefaultBufferSize}) {
        SCOPED_TRACE("buffer " + std::to_string(size) + (background ? ", threads" : "") +
                     (match.ignoreCase ? ", -i" : "") + (match.word ? ", -w" : ""));
        StreamStats stats;
        ASSERT_EQ(Stream(text, pairs, size, background, &stats, match), expected);
        ASSERT_EQ(stats.replacements, counts);
      }
    }
  }
}

TEST(StreamReplaceTest, EveryByteValuePassesThrough) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  const PairList pairs = Pairs({{"\x01\x02\x03", "<>"}, {"\xfe\xff", ""}});
  for (const std::size_t size : kBufferSizes) {
    EXPECT_EQ(Stream(all, pairs, size, false), ReplaceChain(all, pairs));
  }
}

TEST(StreamReplaceTest, LongSearchStringOverManyBlocks) {
  const std::string search = std::string(1000, 'a') + "b";
  const std::string input = std::string(300000, 'a') + "b" + std::string(5000, 'a');
  // The second pair makes the first one's search string out of shorter pieces.
  const PairList pairs = Pairs({{"c", std::string(500, 'a')}, {search, "X"}});
  for (const std::size_t size : {std::size_t{999}, std::size_t{4096}, kDefaultBufferSize}) {
    EXPECT_EQ(Stream(input, Pairs({{search, "X"}}), size, false), ReplaceAll(input, search, "X"));
    EXPECT_EQ(Stream("cc" + input, pairs, size, true), ReplaceChain("cc" + input, pairs));
  }
}

// A one-byte search string is scanned 32 bytes at a time and written straight into the output
// block: occurrences on either side of a 32-byte chunk, after long stretches without one, in the
// last 64 bytes of an input (which go the plain way), chunks full of them, replacements of every
// kind of length, and one-byte pairs before and after longer ones.
TEST(StreamReplaceTest, OneByteSearchStringsAtEveryOffset) {
  // An 'a' at every offset near a chunk's edges, after stretches long enough to be skipped
  // rather than scanned, in runs of two and three.
  std::string spaced;
  for (const int gap : {0, 1, 2, 29, 30, 31, 32, 33, 34, 61, 62, 63, 64, 65, 200, 300, 1000}) {
    spaced += std::string(gap, '.') + "a";
  }
  spaced += "aa" + std::string(40, '.') + "aaa" + std::string(31, '.');
  std::mt19937 random(20261224);
  std::string dense(5000, '.');
  for (char& c : dense) c = "ab."[random() % 3];
  // Chunks that are all occurrences, after a stretch of 1 to 32 bytes without one: the most
  // output one chunk can make.
  std::string runs;
  for (int stretch = 1; stretch <= 32; ++stretch) {
    for (int i = 0; i < 4; ++i) {
      runs += std::string(32 - stretch, 'a') + std::string(stretch, '.') + std::string(32, 'a');
    }
  }
  const std::string inputs[] = {"",
                                "a",
                                std::string(64, 'a'),
                                runs,
                                spaced + spaced + "a",
                                dense,
                                std::string(600, '.') + "a" + std::string(40, '.') + "a"};
  const std::string replacements[] = {
      "", "A", "<>", "<a>", std::string(32, 'R'), std::string(33, 'L')};
  std::vector<PairList> chains;
  for (const std::string& replace : replacements) {
    chains.push_back(Pairs({{"a", replace}}));
    chains.push_back(Pairs({{"ab", "a"}, {"a", replace}, {"ba", "X"}}));
    chains.push_back(Pairs({{"a", replace}, {"a", "b"}, {"b", replace}}));
  }
  const std::size_t bufferSizes[] = {1, 7, 63, 64, 65, 100, 4096};
  for (const PairList& pairs : chains) {
    for (const std::string& input : inputs) {
      std::vector<std::uint64_t> counts;
      const std::string expected = ReplaceChain(input, pairs, &counts);
      for (const bool background : kModes) {
        for (const std::size_t size : bufferSizes) {
          // With the threads, tiny reads cost a hand-over each, and the later pairs get whole
          // blocks from the first whatever the read size.
          if (background && size < 63) continue;
          SCOPED_TRACE("replacement " + pairs.replaceStrings[0] + " of " +
                       std::to_string(pairs.size()) + " pairs, input of " +
                       std::to_string(input.size()) + ", buffer " + std::to_string(size) +
                       (background ? ", threads" : ""));
          StreamStats stats;
          ASSERT_EQ(Stream(input, pairs, size, background, &stats), expected);
          ASSERT_EQ(stats.replacements, counts);
        }
      }
    }
  }
}

// Random chains over a small alphabet, so occurrences, near-misses and occurrences that earlier
// pairs make or break are common.
TEST(StreamReplaceTest, ChainsMatchPairByPairPassesOnRandomInputs) {
  std::mt19937 random(20261222);
  const std::string alphabet = "ab\0\n"s;
  auto randomString = [&](std::size_t maxLength, std::size_t minLength) {
    std::uniform_int_distribution<std::size_t> length(minLength, maxLength);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string s(length(random), ' ');
    for (char& c : s) c = alphabet[pick(random)];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    PairList pairs;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 5)(random);
    for (std::size_t k = 0; k < count; ++k) {
      std::string search = randomString(6, 1);
      std::replace(search.begin(), search.end(), '\0', 'a');  // pair lists hold no NUL
      std::string replace = randomString(4, 0);
      std::replace(replace.begin(), replace.end(), '\0', 'b');
      pairs.Add(search, replace);
    }
    const std::string input = randomString(300, 0);
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    SCOPED_TRACE("case " + std::to_string(i));
    StreamStats stats;
    std::vector<std::uint64_t> counts;
    ASSERT_EQ(Stream(input, pairs, size, i % 8 == 0, &stats), ReplaceChain(input, pairs, &counts));
    ASSERT_EQ(stats.replacements, counts);
  }
}

// A chain long enough that the blocks between its stages are the smallest: 40,000 pairs, each
// step of a counter ("<7>" to "<8>") carried by the next, among random pairs over the text
// between the counters and one-byte pairs with the longest replacement the one-byte way takes
// (which needs the most room in its block), each undone by the next pair.
TEST(StreamReplaceTest, FortyThousandPairsMatchPairByPairPasses) {
  std::mt19937 random(20261225);
  auto randomString = [&](std::size_t length) {
    std::string s(length, ' ');
    for (char& c : s) c = "ab"[random() % 2];
    return s;
  };
  PairList pairs;
  std::string last;  // where every counter ends
  for (int i = 0; pairs.size() < 40000; ++i) {
    last = "<" + std::to_string(i + 1) + ">";
    pairs.Add("<" + std::to_string(i) + ">", last);
    if (i % 2000 == 0) {
      pairs.Add("c", std::string(31, 'd') + "c");
      pairs.Add("d", "");
    } else {
      // As long as the search string, so the text neither grows nor wastes away.
      const std::size_t length = 2 + random() % 3;
      pairs.Add(randomString(length), randomString(length));
    }
  }
  std::string input;
  while (input.size() < 8000) input += "<0>c" + randomString(random() % 40);
  std::vector<std::uint64_t> counts;
  const std::string expected = ReplaceChain(input, pairs, &counts);
  ASSERT_NE(expected.find(last), std::string::npos);
  for (const bool background : kModes) {
    for (const std::size_t size : {std::size_t{4096}, kDefaultBufferSize}) {
      SCOPED_TRACE("buffer " + std::to_string(size) + (background ? ", threads" : ""));
      StreamStats stats;
      ASSERT_EQ(Stream(input, pairs, size, background, &stats), expected);
      ASSERT_EQ(stats.replacements, counts);
    }
  }
}

// A sink that compares may skip what the stream marks unchanged; the mark must never be wrong.
TEST(StreamReplaceTest, BytesMarkedUnchangedEqualTheInput) {
  class MarkingSink : public ByteSink {
   public:
    void Write(const char* data, std::size_t size) override { out.append(data, size); }
    void WriteUnchanged(const char* data, std::size_t size) override {
      if (out.size() == unchangedUpTo) unchangedUpTo += size;
      out.append(data, size);
    }
    std::string out;
    std::size_t unchangedUpTo = 0;
  };
  const std::string input = std::string(5000, 'x') + "needle" + std::string(5000, 'y');
  // The one-byte pair's occurrence lies within a chunk of 32 bytes of its own.
  for (const PairList& pairs : {Pairs({{"needle", "pin"}, {"q", "r"}}), Pairs({{"n", "N"}}),
                                Pairs({{"q", "r"}, {"n", "pin"}})}) {
    for (const bool background : kModes) {
      for (const std::size_t size : {std::size_t{1}, std::size_t{100}, kDefaultBufferSize}) {
        StringSource source(input);
        MarkingSink sink;
        StreamReplace(source, sink, pairs, size, background);
        EXPECT_LE(sink.unchangedUpTo, std::size_t{5000});
        EXPECT_EQ(sink.out.substr(0, sink.unchangedUpTo), input.substr(0, sink.unchangedUpTo));
      }
    }
  }
}

}  // namespace
}  // namespace mirevo
