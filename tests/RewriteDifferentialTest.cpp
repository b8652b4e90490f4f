// The real rewrite of a file (stream, sink, temporary file and replacement) against the plain
// model, with the first change laid around every internal size of the engine: the file written,
// the counts, the changed flag and the content that the dry run and the backup see must all be
// the model's. MIREVO_SWEEP_CASES adds that many random cases (MIREVO_SWEEP_SEED picks them).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/file/ReplaceInFile.h"
#include "core/report/UnifiedDiff.h"
#include "tests/support/BoundaryCases.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::BoundaryCase;
using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::Shell;
using testing::StringSink;
using testing::TempTree;

// What went wrong in one case, or "" when the rewrite and the dry run both gave the model's
// result. Every file from `threadedFrom` bytes on streams on helper threads; `streamOnly` leaves
// out the ways that take a stream's bytes again (the replay, a file without a name).
std::string Check(const TempTree& tree, const BoundaryCase& c, std::uint64_t threadedFrom,
                  bool streamOnly) {
  const std::string content = testing::ContentOf(c);
  const PairList pairs = testing::PairsOf(c);
  std::vector<std::uint64_t> counts;
  const std::string expected = testing::ReplaceChain(content, pairs, &counts, c.match);
  const std::string path = tree.Write("f.txt", content);
  struct stat before {};
  ::stat(path.c_str(), &before);
  // Compiled once, as a run does for all its files and both of its passes.
  const PairPlan plan(pairs, c.match);

  RewriteOptions options;
  options.match = c.match;
  options.plan = &plan;
  options.threadedFrom = threadedFrom;
  StringSink preview;
  options.dryRun = true;
  options.tee = &preview;
  const RewriteResult dry = ReplaceInFile(path, pairs, options);
  if (dry.replacements != counts) return "the dry run's counts differ";
  if (dry.changed != (expected != content)) return "the dry run's changed flag is wrong";
  if (preview.out != expected) return "the dry run's content differs";
  if (ReadFile(path) != content) return "the dry run changed the file";
  {
    // The look before a run's first replacement stops reading at the first change.
    RewriteOptions look;
    look.dryRun = true;
    look.checkReplaceable = true;
    look.stopAtFirstChange = true;
    look.match = c.match;
    look.plan = &plan;
    look.threadedFrom = threadedFrom;
    if (ReplaceInFile(path, pairs, look).changed != (expected != content)) {
      return "the look's verdict is wrong";
    }
  }
  if (!streamOnly) {
    // With files in flight the preview's content is streamed once more when the file's turn
    // comes.
    RewriteOptions prepareOnly;
    prepareOnly.dryRun = true;
    prepareOnly.match = c.match;
    prepareOnly.plan = &plan;
    prepareOnly.threadedFrom = threadedFrom;
    PreparedRewrite prepared(path, pairs, prepareOnly, -1);
    StringSink replayed;
    prepared.Replay(replayed);
    if (replayed.out != expected) return "the dry run's replayed content differs";
  }

  StringSink seen;  // what a backup's fingerprint is taken of
  options.dryRun = false;
  options.tee = &seen;
  const RewriteResult run = ReplaceInFile(path, pairs, options);
  if (run.replacements != counts) return "the run's counts differ";
  if (run.changed != (expected != content)) return "the run's changed flag is wrong";
  if (seen.out != expected) return "the content passed on differs";
  const std::string written = ReadFile(path);
  if (written != expected) {
    std::size_t at = 0;
    while (at < written.size() && at < expected.size() && written[at] == expected[at]) ++at;
    return "the file differs from offset " + std::to_string(at) + " (" +
           std::to_string(written.size()) + " bytes, " + std::to_string(expected.size()) +
           " expected)";
  }
  struct stat after {};
  ::stat(path.c_str(), &after);
  if (!run.changed && after.st_ino != before.st_ino) return "an unchanged file was replaced";
  if (PathExists(tree / kTempFileName)) return "the temporary file was left behind";

  if (streamOnly) return "";

  // The same through a file without a name, given the target's attributes ahead and its content
  // read back for the tee, as a run with files in flight does it.
  tree.Write("f.txt", content);
  RewriteOptions inFlight;
  inFlight.anonymousTemp = true;
  inFlight.match = c.match;
  inFlight.plan = &plan;
  inFlight.threadedFrom = threadedFrom;
  PreparedRewrite prepared(path, pairs, inFlight, -1);
  prepared.Stage();  // on the worker, before the committer takes the file
  StringSink replayed;
  prepared.Replay(replayed);
  prepared.Commit({});
  if (replayed.out != expected) return "the content replayed from the file without a name differs";
  if (ReadFile(path) != expected) return "the file written through a file without a name differs";
  if (PathExists(tree / kTempFileName)) return "a file without a name was left under the name";
  return "";
}

void CheckAll(const std::vector<BoundaryCase>& cases) {
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  TempTree tree;
  ScopedCwd cwd(tree.path());
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BoundaryCase& c = cases[i];
    // Inline, as every file below the real threshold streams, then the stream threaded from the
    // case's size on. For time, starting the threads for every file, a chain of a million stages
    // only inline, and of the files smaller than two read blocks every fourth.
    for (const bool threaded : {false, true}) {
      if (threaded && (c.chainPairs > 100000 || (c.size < (2u << 20) && i % 4 != 0))) continue;
      std::string fault;
      try {
        fault = Check(tree, c, threaded ? c.threadedFrom : kNever, threaded);
      } catch (const std::exception& error) {
        fault = std::string("it failed: ") + error.what();
      }
      if (fault.empty()) continue;
      ::unlink((tree / kTempFileName).c_str());  // so that the next case starts afresh
      // Past a few, more of the same would only bury the first ones.
      if (++failures <= 8) {
        ADD_FAILURE() << testing::Describe(c) << (threaded ? ", threaded" : ", inline") << ": "
                      << fault;
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

// A boundary's cases, or the share of them that one shard takes: the rows of large files and of
// chains are cut into shards that ctest runs side by side, so none of them holds up the
// suite. Together the shards of a row take every case of it.
struct Shard {
  std::size_t boundary;
  std::size_t index;
  std::size_t count;
};

void PrintTo(const Shard& shard, std::ostream* out) {
  *out << testing::Boundaries()[shard.boundary].what << ", part " << shard.index + 1 << " of "
       << shard.count;
}

std::vector<Shard> Shards() {
  std::vector<Shard> shards;
  for (std::size_t b = 0; b < testing::Boundaries().size(); ++b) {
    const testing::Boundary& boundary = testing::Boundaries()[b];
    const std::size_t size = std::max(boundary.offset, boundary.minimumFileSize);
    const std::size_t count =
        boundary.chainPairs > 0 ? 4 : std::max<std::size_t>(1, size / (512u << 10));
    for (std::size_t i = 0; i < count; ++i) shards.push_back({b, i, count});
  }
  return shards;
}

// The cases of this shard, of every `stride`-th of `cases`.
std::vector<BoundaryCase> ShareOf(const std::vector<BoundaryCase>& cases, const Shard& shard,
                                  std::size_t stride = 1) {
  std::vector<BoundaryCase> share;
  for (std::size_t i = 0, n = 0; i < cases.size(); i += stride, ++n) {
    if (n % shard.count == shard.index) share.push_back(cases[i]);
  }
  return share;
}

class RewriteDifferentialTest : public ::testing::TestWithParam<Shard> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer a chain of tens of thousands of stages takes minutes for every file.
    if (testing::Boundaries()[GetParam().boundary].chainPairs > 10000) {
      GTEST_SKIP() << "a chain this long is for builds without a sanitizer";
    }
#endif
  }
};

TEST_P(RewriteDifferentialTest, EveryCaseAroundTheBoundaryGivesTheModelsBytes) {
  const testing::Boundary& boundary = testing::Boundaries()[GetParam().boundary];
  SCOPED_TRACE(boundary.what);
  const bool large = std::max(boundary.offset, boundary.minimumFileSize) >= (2u << 20);
  const std::vector<BoundaryCase> cases =
      testing::CasesAround(boundary, large || boundary.chainPairs > 0);
  // Every file of the longest chain passes all the pairs: a sample keeps the case quick.
  CheckAll(ShareOf(cases, GetParam(), boundary.chainPairs > 10000 ? 8 : 1));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RewriteDifferentialTest, ::testing::ValuesIn(Shards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return std::to_string(info.param.boundary) + "_" +
                                  std::to_string(info.param.index + 1) + "of" +
                                  std::to_string(info.param.count);
                         });

// The pair file of a case: its strings hold no space, quote or caret, so they stand as they are.
std::string PairFileOf(const PairList& pairs) {
  std::string text;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    text += pairs.searchStrings[i];
    if (!pairs.replaceStrings[i].empty()) text += " " + pairs.replaceStrings[i];
    text += "\n";
  }
  return text;
}

// The counts of the one file's JSON record, as written there ("2,0").
std::string JsonCounts(const std::string& out) {
  const std::string head = "\"replacements\":[";
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return "none in " + out;
  const std::size_t from = at + head.size();
  return out.substr(from, out.find(']', from) - from);
}

// What the user sees before the run (the dry run's total, the JSON counts, the file that
// `patch -p1` makes of the diff) against what the run writes, for a sample of the same cases.
TEST_P(RewriteDifferentialTest, ThePreviewsOfTheBinaryAgreeWithItsRun) {
  if (std::system("command -v patch >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is missing";
  const testing::Boundary& boundary = testing::Boundaries()[GetParam().boundary];
  SCOPED_TRACE(boundary.what);
  // A sample of the cases without match options and one of those with them; and of the chains
  // that mix pairs that meet with pairs that do not, for one search string that ends just before
  // the boundary: the first kinds in every mode, the rest in one (the table above has them all).
  std::vector<BoundaryCase> plain, matched, sample;
  for (const BoundaryCase& c : testing::CasesAround(boundary, /*lean=*/true)) {
    using testing::CaseShape;
    if (c.shape < CaseShape::kMixedOverlap) {
      (c.match.any() ? matched : plain).push_back(c);
    } else if (c.searchSize == 8 && c.at < boundary.offset &&
               (c.shape <= CaseShape::kMixedReverse ||
                (!c.match.ignoreCase && c.match.word == (c.shape >= CaseShape::kMixedWordAhead)))) {
      sample.push_back(c);
    }
  }
  const std::size_t samples = boundary.chainPairs > 10000 ? 3 : 10;
  for (const std::vector<BoundaryCase>* some : {&plain, &matched}) {
    const std::size_t stride = std::max<std::size_t>(some->size() / samples, 1);
    for (std::size_t i = 0; i < some->size(); i += stride) sample.push_back((*some)[i]);
  }
  TempTree tree;
  for (const BoundaryCase& c : ShareOf(sample, GetParam())) {
    SCOPED_TRACE(testing::Describe(c));
    const std::string content = testing::ContentOf(c);
    const PairList pairs = testing::PairsOf(c);
    std::vector<std::uint64_t> counts;
    const std::string expected = testing::ReplaceChain(content, pairs, &counts, c.match);
    // A stack of 1 MiB, for the chain's depth on the stack must not grow with its pairs.
    const std::string mirevo =
        "prlimit --pid $$ --stack=1048576 && mirevo " + testing::SwitchesOf(c);
    std::string countList, total;
    std::uint64_t sum = 0;
    for (const std::uint64_t n : counts) {
      countList += (countList.empty() ? "" : ",") + std::to_string(n);
      sum += n;
    }
    for (const char* copy : {"preview", "run"}) {
      tree.Write(std::string(copy) + "/pairs.txt", PairFileOf(pairs));
      tree.Write(std::string(copy) + "/f.txt", content);
    }
    const std::string preview = tree / "preview", run = tree / "run";

    const testing::ShellResult dry = Shell(preview, mirevo + "--dry-run f.txt pairs.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    // The totals' line, the last one, begins with the number of replacements.
    EXPECT_NE(("\n" + dry.out).find("\n" + std::to_string(sum) + " replacement"), std::string::npos)
        << dry.out.substr(dry.out.size() - std::min<std::size_t>(dry.out.size(), 300));
    const testing::ShellResult json = Shell(preview, mirevo + "--dry-run --json f.txt pairs.txt");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(JsonCounts(json.out), countList);
    if (std::max(content.size(), expected.size()) > kDiffSizeLimit) {
      // Too large to be held twice for a diff: the diff says so instead of the hunks.
      const testing::ShellResult diff = Shell(preview, mirevo + "--diff f.txt pairs.txt");
      ASSERT_EQ(diff.status, 0) << diff.err;
      // A file that stays as it is has no part in a diff at all.
      EXPECT_EQ(diff.out, expected == content ? "" : DiffTooLargeNotice("f.txt"));
    } else {
      const testing::ShellResult diff = Shell(
          preview, mirevo + "--diff f.txt pairs.txt >../patch && patch -p1 --batch <../patch");
      ASSERT_EQ(diff.status, 0) << diff.err << diff.out;
      EXPECT_TRUE(testing::ReadFile(preview + "/f.txt") == expected) << "the patched file differs";
    }

    const testing::ShellResult done = Shell(run, mirevo + "--json f.txt pairs.txt");
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(JsonCounts(done.out), countList);
    EXPECT_TRUE(testing::ReadFile(run + "/f.txt") == expected) << "the file the run wrote differs";
  }
}

// The seeded sweep, in the fault-and-fuzz job; nothing in the ordinary run.
TEST(RewriteSweepTest, RandomCasesAroundTheBoundariesGiveTheModelsBytes) {
  const char* count = std::getenv("MIREVO_SWEEP_CASES");
  if (count == nullptr) GTEST_SKIP() << "MIREVO_SWEEP_CASES is not set";
  const char* seed = std::getenv("MIREVO_SWEEP_SEED");
  std::mt19937_64 random(seed != nullptr ? std::strtoull(seed, nullptr, 10) : 1);
  std::vector<BoundaryCase> cases;
  for (long i = std::strtol(count, nullptr, 10); i > 0; --i) {
    cases.push_back(testing::RandomCase(random));
  }
  CheckAll(cases);
}

}  // namespace
}  // namespace mirevo
