#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/StreamReplace.h"
#include "tests/support/MemoryStreams.h"

namespace mirevo {
namespace {

using testing::ReplaceAll;
using testing::StringSink;
using testing::StringSource;

std::string Stream(const std::string& in, const std::string& search, const std::string& rep,
                   std::size_t bufferSize, StreamStats* stats = nullptr) {
  StringSource source(in);
  StringSink sink;
  const StreamStats got = StreamReplace(source, sink, search, rep, bufferSize);
  if (stats != nullptr) *stats = got;
  return sink.out;
}

// Block boundaries must not matter: every case runs through tiny and default buffers.
const std::size_t kBufferSizes[] = {1, 2, 3, 7, 64, kDefaultBufferSize};

struct Case {
  const char* label;
  std::string search, replace, input, expected;
};

using namespace std::string_literals;

const Case kCases[] = {
    {"overlap aa in aaa", "aa", "b", "aaa", "ba"},
    {"overlap aa in aaaa", "aa", "b", "aaaa", "bb"},
    {"aba in abab", "aba", "X", "abab", "Xb"},
    {"aba in ababa", "aba", "X", "ababa", "Xba"},
    {"aab after a stray a", "aab", "X", "aaab", "aX"},
    {"deletion does not rejoin", "ab", "", "aabb", "ab"},
    {"replacement not searched", "a", "aa", "aa", "aaaa"},
    {"NUL inside breaks a match", "ab", "X", "a\0b"s, "a\0b"s},
    {"NUL before a match", "ab", "X", "\0ab"s, "\0X"s},
    {"occurrence at the end", "abc", "", "xabc", "x"},
    {"occurrence at the start", "abc", "", "abcx", "x"},
    {"CRLF across lines", "\r\n", "\n", "a\r\nb\r\n", "a\nb\n"},
    {"empty input", "a", "b", "", ""},
    {"input shorter than search", "abcdef", "X", "abc", "abc"},
    {"no occurrence", "zz", "X", "hello world", "hello world"},
    {"whole input is one occurrence", "hello", "bye", "hello", "bye"},
    {"high bytes", "\xff\xfe", "\x80", "a\xff\xfe\xff\xfe", "a\x80\x80"},
};

TEST(StreamReplaceTest, ByteCasesAtEveryBufferSize) {
  for (const Case& c : kCases) {
    for (std::size_t size : kBufferSizes) {
      SCOPED_TRACE(std::string(c.label) + ", buffer " + std::to_string(size));
      EXPECT_EQ(Stream(c.input, c.search, c.replace, size), c.expected);
    }
  }
}

TEST(StreamReplaceTest, EveryByteValuePassesThrough) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  for (std::size_t size : kBufferSizes) {
    EXPECT_EQ(Stream(all, "\x01\x02\x03", "<>", size), ReplaceAll(all, "\x01\x02\x03", "<>"));
  }
}

TEST(StreamReplaceTest, CountsBytesAndReplacements) {
  StreamStats stats;
  EXPECT_EQ(Stream("one two one", "one", "1", 4, &stats), "1 two 1");
  EXPECT_EQ(stats.bytesRead, 11u);
  EXPECT_EQ(stats.bytesWritten, 7u);
  EXPECT_EQ(stats.replacements, 2u);
}

TEST(StreamReplaceTest, LongSearchStringOverManyBlocks) {
  const std::string search = std::string(1000, 'a') + "b";
  const std::string input = std::string(300000, 'a') + "b" + std::string(5000, 'a');
  for (std::size_t size : {std::size_t{999}, std::size_t{4096}, kDefaultBufferSize}) {
    EXPECT_EQ(Stream(input, search, "X", size), ReplaceAll(input, search, "X"));
  }
}

// Random contents over a small alphabet, so occurrences and near-misses are common.
TEST(StreamReplaceTest, MatchesReferenceOnRandomInputs) {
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
    std::string search = randomString(6, 1);
    std::replace(search.begin(), search.end(), '\0', 'a');  // search strings hold no NUL
    const std::string replace = randomString(4, 0);
    const std::string input = randomString(300, 0);
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    SCOPED_TRACE("case " + std::to_string(i));
    ASSERT_EQ(Stream(input, search, replace, size), ReplaceAll(input, search, replace));
  }
}

}  // namespace
}  // namespace mirevo
