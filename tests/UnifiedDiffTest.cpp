/*
 * Checks the unified diffs made by AppendUnifiedDiff, mainly by handing them to the system's own
 * tools: `patch` must turn the old text into the new one, and `diff -u` must print the same hunks.
 * The fixed before/after texts sit in one table, which the patch test walks in full and the diff
 * test picks from by position, so the order of its rows matters. Random edits widen that coverage.
 * Tests that need a tool are skipped where the shell cannot find it; the rest compare strings
 * directly, for equal and binary content, colours, quoted names and relative paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/report/UnifiedDiff.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;

// Asks the same shell that will later run the tool, so the answer follows the same PATH. An exit
// status of 0 means the name was found.
bool HaveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Applies `diff` with `patch -p1` in `directory`; true when patch accepted every hunk.
bool Patch(const std::string& directory, const std::string& diff) {
  // The diff and patch's output go beside `directory`, not into it, so they cannot mix with the
  // files being patched. The tests pass tree/work, which is why they read the output from
  // tree/patch.out.
  WriteFile(directory + "/../change.diff", diff);
  // `--batch` keeps patch from stopping at a question, and `--no-backup-if-mismatch` from leaving
  // .orig files. `-p1` strips the a/ and b/ that the diff puts before the name.
  const std::string command = "cd '" + directory +
                              "' && patch -p1 --quiet --batch --no-backup-if-mismatch "
                              "< ../change.diff > ../patch.out 2>&1";
  return std::system(command.c_str()) == 0;
}

// Zero times gives an empty text.
std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

std::string Numbered(int from, int to, const std::string& end = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

// The label appears only in failure messages; the two texts are whole file contents.
struct PatchCase {
  const char* label;
  std::string before, after;
};

// Every case must come out of `patch -p1` exactly as `after`, byte for byte.
const PatchCase kPatchCases[] = {
    {"one line in the middle", Numbered(1, 20), Numbered(1, 9) + "changed\n" + Numbered(11, 20)},
    {"first line", Numbered(1, 10), "changed\n" + Numbered(2, 10)},
    {"last line", Numbered(1, 10), Numbered(1, 9) + "changed\n"},
    {"two changes, one hunk", Numbered(1, 20),
     Numbered(1, 4) + "x\n" + Numbered(6, 11) + "y\n" + Numbered(13, 20)},
    {"two changes, two hunks", Numbered(1, 30),
     Numbered(1, 4) + "x\n" + Numbered(6, 20) + "y\n" + Numbered(22, 30)},
    {"old without final newline", "a\nb\nc", "a\nB\nc"},
    {"last line loses its newline", "a\nb\nc\n", "a\nb\nc"},
    {"last line gains a newline", "a\nb\nc", "a\nb\nc\n"},
    {"both without final newline, change elsewhere", Numbered(1, 10) + "end",
     "changed\n" + Numbered(2, 10) + "end"},
    {"CRLF kept", Numbered(1, 8, "\r\n"),
     Numbered(1, 3, "\r\n") + "x\r\n" + Numbered(5, 8, "\r\n")},
    {"CR alone inside a line", "a\rb\nc\n", "a\rB\nc\n"},
    {"from empty", "", "new\ncontent\n"},
    {"to empty", "old\ncontent\n", ""},
    {"to empty from one unended line", "x", ""},
    {"lines joined", Numbered(1, 10), Numbered(1, 4) + "line 5line 6\n" + Numbered(7, 10)},
    {"lines split", Numbered(1, 10), Numbered(1, 4) + "li\nne 5\n" + Numbered(6, 10)},
    {"lines deleted", Numbered(1, 30), Numbered(1, 5) + Numbered(16, 30)},
    {"repeated lines", Repeat("same\n", 20),
     Repeat("same\n", 7) + "other\n" + Repeat("same\n", 13)},
    // Past the bound of the smallest diff: every other line changes.
    {"many changes", Numbered(1, 6000),
     [] {
       std::string text;
       for (int i = 1; i <= 6000; ++i)
         text += (i % 2 ? "line " : "LINE ") + std::to_string(i) + "\n";
       return text;
     }()},
    {"many changes and a changed line count", Numbered(1, 5000),
     [] {
       std::string text;
       // Every third line becomes two, an empty one and "L3", "L6" and so on. That adds 1666
       // lines, so 5000 lines become 6666 and the line numbers of old and new drift apart.
       for (int i = 1; i <= 5000; ++i) text += (i % 3 ? "line " : "\nL") + std::to_string(i) + "\n";
       return text;
     }()},
};

TEST(UnifiedDiffTest, PatchReproducesTheNewContent) {
  if (!HaveTool("patch")) GTEST_SKIP() << "patch is not installed";
  for (const PatchCase& c : kPatchCases) {
    TempTree tree;
    const std::string work = tree.MakeDir("work");
    // A space or a tab in the name tests whether patch still finds where the name ends in the
    // header.
    for (const std::string name : {"plain.txt", "with space.txt", "tab\there.txt"}) {
      WriteFile(work + "/" + name, c.before);
      std::string diff;
      AppendUnifiedDiff(diff, name, c.before, c.after);
      // The two texts differ in every row, so an empty diff is wrong before patch is even asked.
      ASSERT_FALSE(diff.empty()) << c.label;
      ASSERT_TRUE(Patch(work, diff)) << c.label << " / " << name << "\n"
                                     << ReadFile(tree / "patch.out") << diff;
      EXPECT_EQ(ReadFile(work + "/" + name), c.after) << c.label << " / " << name;
    }
  }
}

// Random texts over a few distinct lines, so lines repeat and alignments are ambiguous; with and
// without a final line end, CRLF mixed in.
TEST(UnifiedDiffTest, PatchReproducesRandomEdits) {
  if (!HaveTool("patch")) GTEST_SKIP() << "patch is not installed";
  // The fixed seed lets a failing round be repeated.
  std::mt19937 random(7);
  const char* lines[] = {"a\n", "b\n", "c\r\n", "\n", "d"};
  auto text = [&](int count) {
    std::string t;
    for (int i = 0; i < count; ++i) {
      std::string line = lines[random() % 5];
      // "d" is the one line without an end. Inside the text it gets one; as the last line it stays
      // bare, which gives texts without a final newline.
      if (line == "d" && i + 1 < count) line += "\n";
      t += line;
    }
    return t;
  };
  TempTree tree;
  const std::string work = tree.MakeDir("work");
  for (int round = 0; round < 150; ++round) {
    const std::string before = text(static_cast<int>(random() % 40));
    std::string after = before;
    // Runs one to four times, since it counts from 0 to 3 down to 0 inclusive.
    for (int edits = static_cast<int>(random() % 4); edits >= 0; --edits) {
      // An emptied text has no position to draw, and a remainder by zero must not be taken.
      const std::size_t at = after.empty() ? 0 : random() % after.size();
      // Removes up to five bytes and inserts up to two lines at a byte position, so an edit may
      // begin inside a line or part a CR from its LF. `replace` stops at the end of the text by
      // itself.
      after.replace(at, random() % 6, text(static_cast<int>(random() % 3)));
    }
    // Edits can cancel out, and equal texts give no diff to apply.
    if (after == before) continue;
    WriteFile(work + "/f", before);
    std::string diff;
    AppendUnifiedDiff(diff, "f", before, after);
    ASSERT_TRUE(Patch(work, diff)) << ReadFile(tree / "patch.out") << diff;
    ASSERT_EQ(ReadFile(work + "/f"), after) << diff;
  }
}

// Where the alignment is unambiguous the hunks are those of GNU diff, line for line.
TEST(UnifiedDiffTest, HunksMatchDiffU) {
  if (!HaveTool("diff")) GTEST_SKIP() << "diff is not installed";
  // Picked by position in kPatchCases: middle line, one hunk, two hunks, old without final
  // newline, newline lost, CRLF, from empty, lines deleted. A row inserted above any of these
  // shifts the choice.
  const PatchCase cases[] = {kPatchCases[0], kPatchCases[3], kPatchCases[4],  kPatchCases[5],
                             kPatchCases[6], kPatchCases[9], kPatchCases[11], kPatchCases[16]};
  for (const PatchCase& c : cases) {
    TempTree tree;
    WriteFile(tree / "old", c.before);
    WriteFile(tree / "new", c.after);
    const std::string command = "cd '" + tree.path() + "' && diff -u old new > out.diff";
    // The exit code lies in the second byte of the status, so 256 becomes 1. diff returns 1 for
    // differing files, 0 for equal ones and 2 for trouble.
    ASSERT_EQ(std::system(command.c_str()) >> 8, 1) << c.label;
    std::string expected = ReadFile(tree / "out.diff");
    // Cuts up to the start of the first "@@" line. Should there be none, npos + 1 is 0, nothing is
    // erased and the comparison below fails.
    expected.erase(0, expected.find("\n@@") + 1);  // the headers carry time stamps
    std::string diff;
    AppendUnifiedDiff(diff, "f", c.before, c.after);
    EXPECT_EQ(diff, "--- a/f\t\n+++ b/f\t\n" + expected) << c.label;
  }
}

TEST(UnifiedDiffTest, EqualContentGivesNothing) {
  std::string diff;
  // Both calls append to the same string, so a single stray byte from either would show.
  AppendUnifiedDiff(diff, "f", "same\n", "same\n");
  AppendUnifiedDiff(diff, "f", "", "");
  EXPECT_EQ(diff, "");
}

TEST(UnifiedDiffTest, NulBytesMakeItBinary) {
  using namespace std::string_literals;
  // The `s` suffix keeps the bytes after "\0", where a plain literal would end. The NUL stands in
  // both texts, only in the new one, then only in the old one.
  for (const auto& [before, after] :
       {std::pair{"a\0b"s, "a\0c"s}, std::pair{"text\n"s, "te\0t\n"s}, std::pair{"\0"s, ""s}}) {
    std::string diff;
    AppendUnifiedDiff(diff, "dir/f.bin", before, after);
    EXPECT_EQ(diff, "Binary files a/dir/f.bin and b/dir/f.bin differ\n");
  }
}

TEST(UnifiedDiffTest, ColorPaintsWholeLinesAndKeepsTheirBytes) {
  std::string diff;
  AppendUnifiedDiff(diff, "f", "keep\r\nold\r\n", "keep\r\nnew\r\n", DiffOptions{.color = true});
  // The colour is reset before the line feed but after the carriage return, so each line still
  // ends in its own bytes. The context line carries no colour codes at all.
  EXPECT_EQ(diff,
            "\x1b[1m--- a/f\t\x1b[m\n"
            "\x1b[1m+++ b/f\t\x1b[m\n"
            "\x1b[36m@@ -1,2 +1,2 @@\x1b[m\n"
            " keep\r\n"
            "\x1b[31m-old\r\x1b[m\n"
            "\x1b[32m+new\r\x1b[m\n");
}

TEST(UnifiedDiffTest, NamesThatWouldBreakTheHeaderAreQuoted) {
  std::string diff;
  AppendUnifiedDiff(diff, "a\"b\\c\nd\x01", "x\n", "y\n");
  // The opening quote stands before the a/ prefix, and byte 1 is written as three octal digits.
  EXPECT_EQ(diff.substr(0, diff.find('\n')), "--- \"a/a\\\"b\\\\c\\nd\\001\"\t");
  EXPECT_EQ(DiffTooLargeNotice("big file"), "Changes to a/big file not shown: larger than 8 MiB\n");
}

TEST(UnifiedDiffTest, DiffNameIsRelativeToTheWorkingDirectory) {
  const struct {
    const char* path;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"/home/u/src/a.c", "/home/u", "src/a.c"},
      {"/home/u/./src//a.c", "/home/u/", "src/a.c"},
      {"/home/u2/a.c", "/home/u", "../u2/a.c"},  // a sibling with the same prefix
      {"/home/u", "/home/u", "."},
      {"/etc/hosts", "/", "etc/hosts"},
      {"/tmp/x", "/home/u", "../../tmp/x"},
      {"/home/a.c", "/home/u/src/", "../../a.c"},
      {"/x", "/home//u", "../../x"},
      {"/home", "/home/u", ".."},
  };
  // Each part of the working directory that the path does not share costs one "..": from /home/u
  // to /tmp/x that is two. Doubled slashes, "." and a trailing slash count for nothing.
  for (const auto& c : cases) EXPECT_EQ(DiffName(c.path, c.cwd), c.expected) << c.path;
}

}  // namespace
}  // namespace mirevo
