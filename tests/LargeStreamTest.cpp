// The fast paths of the rewrite: the candidate filter of the search over long inputs (window
// edges, occurrences inside one window, the fall-back to memmem) and the background writer that
// large targets get.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>
#include <string>

#include "core/base/FileError.h"
#include "core/file/ReplaceInFile.h"
#include "core/stream/StreamReplace.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::TempTree;

using testing::ReplaceAll;
using testing::StringSink;
using testing::StringSource;

std::string Stream(const std::string& in, const std::string& search, const std::string& rep,
                   std::size_t bufferSize = kDefaultBufferSize, bool background = false) {
  StringSource source(in);
  StringSink sink;
  PairList pairs;
  pairs.Add(search, rep);
  const StreamStats stats = StreamReplace(source, sink, pairs, bufferSize, background);
  EXPECT_EQ(stats.bytesRead, in.size());
  EXPECT_EQ(stats.bytesWritten, sink.out.size());
  return sink.out;
}

std::string RandomText(std::mt19937& random, std::size_t size, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(size, ' ');
  for (char& c : s) c = alphabet[pick(random)];
  return s;
}

// Inputs of thousands of bytes over two letters, so that many candidates of one 32-byte window
// fit the end bytes, occurrences sit next to each other and across windows and blocks, and
// search strings of every length up to beyond a window are tried.
TEST(LargeStreamTest, MatchesReferenceOverLongInputs) {
  std::mt19937 random(7321);
  for (int i = 0; i < 400; ++i) {
    const std::size_t searchLength = std::uniform_int_distribution<std::size_t>(1, 70)(random);
    const std::string search =
        RandomText(random, std::min<std::size_t>(searchLength, 3 + i % 9), "ab") +
        std::string(searchLength > 12 ? searchLength - 12 : 0, 'a');
    const std::string replace = RandomText(random, i % 5, "xy");
    const std::string input =
        RandomText(random, std::uniform_int_distribution<std::size_t>(0, 6000)(random),
                   i % 3 == 0 ? "aab" : "ab");
    const std::size_t buffer = i % 2 == 0
                                   ? kDefaultBufferSize
                                   : std::uniform_int_distribution<std::size_t>(1, 3000)(random);
    SCOPED_TRACE("case " + std::to_string(i) + ", search length " + std::to_string(search.size()) +
                 ", buffer " + std::to_string(buffer));
    ASSERT_EQ(Stream(input, search, replace, buffer), ReplaceAll(input, search, replace));
  }
}

// A search string whose end bytes fit everywhere but whose middle does not: the filter gives up
// part way and the rest of the stream is searched without it, missing nothing.
TEST(LargeStreamTest, FallsBackWhenCandidatesKeepFailing) {
  const std::string search = std::string(40, 'a') + "b" + std::string(40, 'a');
  std::string input(3 << 20, 'a');
  std::mt19937 random(99);
  std::uniform_int_distribution<std::size_t> where(0, input.size() - search.size());
  for (int i = 0; i < 50; ++i) input.replace(where(random), search.size(), search);
  for (std::size_t buffer : {std::size_t{4096}, kDefaultBufferSize}) {
    EXPECT_EQ(Stream(input, search, "<>", buffer), ReplaceAll(input, search, "<>"));
  }
}

// Several megabytes through the helper threads, with output blocks that fill many times over,
// in small and default read blocks.
TEST(LargeStreamTest, BackgroundStreamMatchesReference) {
  std::mt19937 random(12);
  std::string input = RandomText(random, 5 << 20, "abcd\n");
  for (std::size_t at = 3; at + 5 < input.size(); at += 61) input.replace(at, 5, "match");
  for (std::size_t buffer : {std::size_t{777}, kDefaultBufferSize}) {
    EXPECT_EQ(Stream(input, "match", "replacement", buffer, true),
              ReplaceAll(input, "match", "replacement"));
    EXPECT_EQ(Stream(input, "match", "", buffer, true), ReplaceAll(input, "match", ""));
  }
  // An occurrence at every byte: many lists of occurrences per block, and tails of every length.
  const std::string dense(3 << 20, 'x');
  for (std::size_t buffer : {std::size_t{4093}, kDefaultBufferSize}) {
    EXPECT_EQ(Stream(dense, "x", "yy", buffer, true), std::string(6 << 20, 'y'));
    EXPECT_EQ(Stream(dense + "x", "xx", "z", buffer, true), std::string(3 << 19, 'z') + "x");
  }
}

// What the source or the sink throws on a helper thread reaches the caller unchanged.
TEST(LargeStreamTest, HelperThreadErrorsPassThrough) {
  struct Failure {
    int at;
  };
  class FailingSource : public StringSource {
   public:
    FailingSource(const std::string& data, int failAt) : StringSource(data), left_(failAt) {}
    std::size_t Read(char* buffer, std::size_t size) override {
      if (--left_ == 0) throw Failure{1};
      return StringSource::Read(buffer, size);
    }

   private:
    int left_;
  };
  class FailingSink : public StringSink {
   public:
    explicit FailingSink(int failAt) : left_(failAt) {}
    void Write(const char* data, std::size_t size) override {
      if (--left_ == 0) throw Failure{2};
      StringSink::Write(data, size);
    }

   private:
    int left_;
  };
  const std::string input(3 << 20, 'x');
  for (int failAt : {1, 3}) {
    FailingSource source(input, failAt);
    StringSink sink;
    EXPECT_THROW(StreamReplace(source, sink, testing::Pairs({{"x", "yy"}}), 65536, true), Failure);
    StringSource good(input);
    FailingSink bad(failAt);
    EXPECT_THROW(StreamReplace(good, bad, testing::Pairs({{"x", "yy"}}), 65536, true), Failure);
    EXPECT_LT(bad.out.size(), 2 * input.size());
  }
}

class LargeRewriteTest : public ::testing::Test {
 protected:
  TempTree tree;
  ScopedCwd cwd{tree.path()};
};

// Read in several blocks.
std::string LargeText() {
  std::mt19937 random(5);
  std::string text = RandomText(random, 9 << 20, "abcdefgh \n");
  for (std::size_t at = 17; at + 6 < text.size(); at += 97) text.replace(at, 6, "needle");
  return text;
}

TEST_F(LargeRewriteTest, LargeTargetIsRewrittenExactly) {
  const std::string text = LargeText();
  const std::string target = tree.Write("big.txt", text);
  const PairList pairs = testing::Pairs({{"needle", "haystack-needle"}, {"k-n", "K N"}});
  std::vector<std::uint64_t> counts;
  const std::string expected = testing::ReplaceChain(text, pairs, &counts);
  for (const std::uint64_t threadedFrom : {kThreadedFrom, std::uint64_t{0}}) {
    SCOPED_TRACE(threadedFrom == 0 ? "threaded" : "inline");
    tree.Write("big.txt", text);
    RewriteOptions options;
    options.threadedFrom = threadedFrom;
    const RewriteResult result = ReplaceInFile(target, pairs, options);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(ReadFile(target), expected);
    EXPECT_EQ(result.bytesWritten, expected.size());
    EXPECT_EQ(result.replacements, counts);
    EXPECT_FALSE(PathExists(tree / kTempFileName));
  }
}

// A write that fails on the writer thread ends the rewrite like one on the stream's own thread:
// the error names the write, the target keeps its old content and the temporary file holds a
// start of the new content.
TEST_F(LargeRewriteTest, FailedBackgroundWriteLeavesTheTargetAlone) {
  const std::string text = LargeText();
  const std::string target = tree.Write("big.txt", text);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 3 << 20;  // writes beyond 3 MiB fail with EFBIG
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  bool thrown = false;
  try {
    RewriteOptions threaded;
    threaded.threadedFrom = 0;
    ReplaceInFile(target, testing::Pairs({{"needle", "haystack-needle"}}), threaded);
  } catch (const FileError& error) {
    thrown = true;
    EXPECT_EQ(error.operation(), FileOperation::kWrite);
    EXPECT_EQ(error.leftover(), Leftover::kPartialTemp);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(ReadFile(target), text);
  const std::string partial = ReadFile(tree / kTempFileName);
  EXPECT_LE(partial.size(), std::size_t{3} << 20);
  EXPECT_EQ(partial, ReplaceAll(text, "needle", "haystack-needle").substr(0, partial.size()));
}

}  // namespace
}  // namespace mirevo
