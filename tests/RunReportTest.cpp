/*
 * Compares what a run report writes, as plain lines, JSON or a diff, with the exact text expected.
 * A helper sets up the report on a stream in memory and returns the bytes written. The callback
 * passed to it stands in for the run: it reports the files one by one, in diff mode sends a file's
 * new content to the tee before that, and finishes the report last. The remaining tests check the
 * wording of totals and the grouping of digits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/RunReport.h"
#include "core/report/UnifiedDiff.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::TempTree;

// Runs `body` against a report writing into memory and returns what it wrote.
template <typename Body>
std::string Report(const ReportOptions& options, const PairList& pairs, Body body) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  {
    // The inner block ends the report's life while the stream it was given is still open.
    RunReport report(out, options, pairs);
    body(report);
  }
  // The buffer and its size can be relied on after a flush or a close, so closing comes before the
  // copy. The buffer then belongs to the caller, who has to free it.
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

ReportOptions Options(bool dryRun, bool diff, bool json,
                      const std::string& workingDirectory = "/") {
  ReportOptions options;
  options.dryRun = dryRun;
  options.diff = diff;
  options.json = json;
  options.workingDirectory = workingDirectory;
  return options;
}

PairList Pairs() {
  // The counts given to FileDone follow this order. The second search text starts with an escape
  // byte, so the reports have to show it as \x1b.
  PairList pairs;
  pairs.Add("cat", "dog");
  pairs.Add("\x1b[31m", "");
  return pairs;
}

TEST(RunReportTest, DryRunNamesChangedFilesWithTheirCountsThenTheTotals) {
  const PairList pairs = Pairs();
  // For a.txt 2 and 1 add up to 3; with the 1 of the third file that makes 4 in 2 files. The
  // unchanged file gets no line of its own, and a pair with count 0 is not named.
  const std::string text = Report(Options(true, false, false), pairs, [](RunReport& report) {
    report.FileDone("a.txt", {2, 1}, true);
    report.FileDone("b.txt", {0, 0}, false);
    report.FileDone("c\n.txt", {1, 0}, true);
    report.Finish(true);
  });
  EXPECT_EQ(text,
            "a.txt: 3 replacements: 'cat' 2, '\\x1b[31m' 1\n"
            "c\\n.txt: 1 replacement: 'cat' 1\n"
            "4 replacements would be made in 2 files, 1 file would stay unchanged\n");
}

TEST(RunReportTest, JsonHasEveryFileAndTheSummary) {
  const PairList pairs = Pairs();
  const std::string text = Report(Options(false, false, true), pairs, [](RunReport& report) {
    report.FileDone("a.txt", {2, 1}, true);
    report.FileDone("b.txt", {0, 0}, false);
    // The argument comes back as "complete" in the summary. Unlike the plain text, the JSON has a
    // line for the unchanged file too.
    report.Finish(false);
  });
  EXPECT_EQ(text,
            "{\"path\":\"a.txt\",\"replacements\":[2,1],\"changed\":true,\"display\":\"a.txt\"}\n"
            "{\"path\":\"b.txt\",\"replacements\":[0,0],\"changed\":false,\"display\":\"b.txt\"}\n"
            "{\"summary\":{\"files\":2,\"changed\":1,\"unchanged\":1,\"replacements\":[2,1],"
            "\"total\":3,\"unmatched\":[],\"dry_run\":false,\"complete\":false}}\n");
}

TEST(RunReportTest, DiffReadsTheOldContentAndTakesTheNewFromTheTee) {
  TempTree tree;
  const std::string path = tree.Write("sub/f.txt", "a cat\n");
  // One byte above the limit. Its new content is a single byte, so the old size alone is enough to
  // have the diff replaced by a note.
  const std::string big = tree.Write("big.txt", std::string(kDiffSizeLimit + 1, 'x'));
  const PairList pairs = Pairs();
  const std::string text =
      Report(Options(false, true, false, tree.path()), pairs, [&](RunReport& report) {
        ASSERT_NE(report.tee(), nullptr);
        // The new content has to be in the tee before FileDone, which pairs it with the old
        // content read from the path. The next file then starts afresh: "y" does not end up in
        // this diff.
        report.tee()->Write("a dog\n", 6);
        report.FileDone(path, {1, 0}, true);
        report.tee()->Write("y", 1);
        report.FileDone(big, {1, 0}, true);
        report.Finish(true);
        EXPECT_EQ(report.totals().changed, 2u);
      });
  EXPECT_EQ(text,
            "--- a/sub/f.txt\t\n+++ b/sub/f.txt\t\n@@ -1 +1 @@\n-a cat\n+a dog\n"
            "Changes to a/big.txt not shown: larger than 8 MiB\n");
}

// On a terminal the diff is for reading: the one escaping of every message, which leaves a tab a
// tab (tab-indented code stays readable) and escapes what could command the terminal.
TEST(RunReportTest, DiffOnATerminalKeepsTabsAndEscapesControls) {
  TempTree tree;
  const std::string path = tree.Write("f.c", "\tint cat;\n");
  ReportOptions options = Options(false, true, false, tree.path());
  options.terminal = true;
  const std::string text = Report(options, Pairs(), [&](RunReport& report) {
    const std::string after = "\tint dog;\x1b[2J\n";
    report.tee()->Write(after.data(), after.size());
    report.FileDone(path, {1, 0}, true);
  });
  // The search text begins with a line feed, so the removed line must start a line of the output,
  // with the added one directly below it.
  EXPECT_NE(text.find("\n-\tint cat;\n+\tint dog;\\x1b[2J\n"), std::string::npos) << text;
}

TEST(RunReportTest, SummaryOfARun) {
  RunTotals totals;
  totals.files = 3;
  totals.changed = 1;
  totals.replacements = {1};
  // The unchanged files are the difference, 3 minus 1.
  EXPECT_EQ(SummaryText(totals), "1 replacement in 1 file, 2 files unchanged");
}

TEST(RunReportTest, CountsAreGroupedByThreesAndSingularForOne) {
  // 999 is the last number without a comma and 1000 the first with one, 1000001 must keep the
  // zeros inside its groups, and the last entry is the largest 64-bit value.
  const struct {
    std::uint64_t n;
    const char* grouped;
    const char* counted;
  } kCases[] = {
      {0, "0", "0 files"},
      {1, "1", "1 file"},
      {999, "999", "999 files"},
      {1000, "1,000", "1,000 files"},
      {215601538, "215,601,538", "215,601,538 files"},
      {1000001, "1,000,001", "1,000,001 files"},
      {18446744073709551615u, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615 files"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GroupDigits(c.n), c.grouped) << c.n;
    EXPECT_EQ(CountOf(c.n, "file", "files"), c.counted) << c.n;
  }
}

TEST(RunReportTest, DryRunTextGroupsCountsAndNamesFilesFromTheWorkingDirectory) {
  const PairList pairs = Pairs();
  const std::string text = Report(Options(true, false, false, "/w"), pairs, [](RunReport& report) {
    // This path lies below /w and loses that prefix, while the next one keeps its full form. The
    // counts are 1,234 + 1 = 1,235, and 1,236 with the second file.
    report.FileDone("/w/sub/a.txt", {1234, 1}, true);
    report.FileDone("/elsewhere/b.txt", {1, 0}, true);
    report.Finish(true);
  });
  EXPECT_EQ(text,
            "sub/a.txt: 1,235 replacements: 'cat' 1,234, '\\x1b[31m' 1\n"
            "/elsewhere/b.txt: 1 replacement: 'cat' 1\n"
            "1,236 replacements would be made in 2 files, 0 files would stay unchanged\n");
}

}  // namespace
}  // namespace mirevo
