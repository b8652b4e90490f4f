// The real rewrite of a file (stream, sink, temporary file and replacement) against the plain
// model, with the first change laid around every internal size of the engine: the file written,
// the counts, the changed flag and the content that the dry run and the backup see must all be
// the model's. MIREVO_SWEEP_CASES adds that many random cases (MIREVO_SWEEP_SEED picks them).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/ReplaceInFile.h"
#include "tests/support/BoundaryCases.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::BoundaryCase;
using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::StringSink;
using testing::TempTree;

// What went wrong in one case, or "" when the rewrite and the dry run both gave the model's
// result.
std::string Check(const TempTree& tree, const BoundaryCase& c) {
  const std::string content = testing::ContentOf(c);
  const PairList pairs = testing::PairsOf(c);
  std::vector<std::uint64_t> counts;
  const std::string expected = testing::ReplaceChain(content, pairs, &counts);
  const std::string path = tree.Write("f.txt", content);
  struct stat before {};
  ::stat(path.c_str(), &before);

  RewriteOptions options;
  StringSink preview;
  options.dryRun = true;
  options.tee = &preview;
  const RewriteResult dry = ReplaceInFile(path, pairs, options);
  if (dry.replacements != counts) return "the dry run's counts differ";
  if (dry.changed != (expected != content)) return "the dry run's changed flag is wrong";
  if (preview.out != expected) return "the dry run's content differs";
  if (ReadFile(path) != content) return "the dry run changed the file";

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
  return "";
}

void CheckAll(const std::vector<BoundaryCase>& cases) {
  TempTree tree;
  ScopedCwd cwd(tree.path());
  int failures = 0;
  for (const BoundaryCase& c : cases) {
    std::string fault;
    try {
      fault = Check(tree, c);
    } catch (const std::exception& error) {
      fault = std::string("it failed: ") + error.what();
    }
    if (fault.empty()) continue;
    ::unlink((tree / kTempFileName).c_str());  // so that the next case starts afresh
    // Past a few, more of the same would only bury the first ones.
    if (++failures <= 8) ADD_FAILURE() << testing::Describe(c) << ": " << fault;
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

class RewriteDifferentialTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RewriteDifferentialTest, EveryCaseAroundTheBoundaryGivesTheModelsBytes) {
  const testing::Boundary& boundary = testing::Boundaries()[GetParam()];
  SCOPED_TRACE(boundary.what);
  const bool large = std::max(boundary.offset, boundary.minimumFileSize) >= (2u << 20);
  CheckAll(testing::CasesAround(boundary, large));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RewriteDifferentialTest,
                         ::testing::Range<std::size_t>(0, testing::Boundaries().size()));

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
