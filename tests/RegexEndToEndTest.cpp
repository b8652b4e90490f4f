// --regex through the real binary: patterns and replacements refused before any file is touched
// (with the place, the line and the column), the warning for a pattern that can match an empty
// string, hostile patterns that stop with a message, and the bytes a pattern may match.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::Shell;
using testing::ShellResult;
using testing::TempTree;

struct RefusalCase {
  const char* name;
  std::string pairFile;  // written as p.txt where not empty
  std::string command;   // after "mirevo "; the target is t.txt
  std::string message;   // a piece of standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, StopTheRunBeforeAnyFileWithThePlace) {
  const RefusalCase& c = GetParam();
  TempTree tree;
  const std::string before = "a(b) v1.2.3\naaaa\n";
  tree.Write("t.txt", before);
  if (!c.pairFile.empty()) tree.Write("p.txt", c.pairFile);
  const ShellResult r = Shell(tree.path(), "mirevo " + c.command + " t.txt");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(tree.path() + "/t.txt"), before);
}

INSTANTIATE_TEST_SUITE_P(
    RegexEndToEndTest, Refusals,
    ::testing::Values(
        RefusalCase{"the engine's message with the pair file's line and column", "x y\nab(c d\n",
                    "-E -f p.txt",
                    "p.txt:2: column 5 of the pattern 'ab(c': missing closing parenthesis"},
        RefusalCase{"a group the pattern lacks", "", "-E --pair 'a(b)' '$1$2'",
                    "--pair 1: column 3 of the replacement '$1$2': the pattern has no group $2"},
        RefusalCase{"a name the pattern lacks", "", "-E --pair '(?<v>a)' '${w}'",
                    "the pattern has no group 'w'"},
        RefusalCase{"a name without braces", "", "-E --pair a '$ab'",
                    "a group name goes in braces, as ${name}"},
        RefusalCase{"counted repetitions too large to compile", "",
                    "-E --pair '((a{1000}){1000}){1000}' x", "regular expression is too large"},
        RefusalCase{"nesting too deep", "",
                    "-E --pair \"$(printf '(%.0s' $(seq 300))a$(printf ')%.0s' $(seq 300))\" x",
                    "parentheses are too deeply nested"},
        RefusalCase{"-U without --regex", "", "-U --pair a b", "option '-U' goes with --regex"},
        RefusalCase{"a pattern that can match empty, under --strict", "a* x\n",
                    "-E --strict -f p.txt", "the pattern 'a*' can match an empty string"}));

TEST(RegexEndToEndTest, APatternThatCanMatchEmptyIsAWarningThatYesPassesOver) {
  TempTree tree;
  tree.Write("t.txt", "ab\n");
  tree.Write("p.txt", "^ >\n");
  const ShellResult r = Shell(tree.path(), "mirevo -E --yes -f p.txt t.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("p.txt:1: warning: the pattern '^' can match an empty string"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(tree.path() + "/t.txt"), ">ab\n");
}

// A pattern that backtracks exponentially, and a -U match longer than the window: each stops its
// file with a message naming the pair, and the file keeps its bytes.
TEST(RegexEndToEndTest, HostilePatternsStopWithAMessageAndTouchNothing) {
  TempTree tree;
  const std::string backtracks = std::string(40, 'a') + "b\n";
  const std::string unclosed = "<<" + std::string((1 << 20) + 10, 'k') + "\n";
  tree.Write("b.txt", backtracks);
  tree.Write("u.txt", unclosed);
  const ShellResult steps = Shell(tree.path(), "mirevo -E --pair '(a+)+$' x b.txt");
  EXPECT_NE(steps.status, 0);
  EXPECT_NE(steps.err.find("pair 1: the pattern took more than 10,000,000 steps"),
            std::string::npos)
      << steps.err;
  EXPECT_EQ(ReadFile(tree.path() + "/b.txt"), backtracks);
  const ShellResult window = Shell(tree.path(), "mirevo -E -U --pair '<<(?s:.*)>>' x u.txt");
  EXPECT_NE(window.status, 0);
  EXPECT_NE(window.err.find("pair 1: a match would need more than 1 MiB"), std::string::npos)
      << window.err;
  EXPECT_EQ(ReadFile(tree.path() + "/u.txt"), unclosed);
}

// Any byte: NUL and bytes that are no UTF-8 match as themselves, and \w is ASCII.
TEST(RegexEndToEndTest, PatternsMatchBytesNotCharacters) {
  TempTree tree;
  tree.Write("t.bin", std::string("a\0b \xff\xfe caf\xc3\xa9!\n", 14));
  const ShellResult r = Shell(tree.path(),
                              "mirevo -E --binary --pair '\\x00' '<0>' --pair '\\xff+' '<ff>' "
                              "--pair '(\\w+)\\xc3' '[$1]' --pair '[\\x80-\\xff]!' '?' t.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(tree.path() + "/t.bin"), "a<0>b <ff>\xfe [caf]?\n");
}

// A regex run keeps the rest of a run's promises: the diff before it, the backup, the undo.
TEST(RegexEndToEndTest, DiffBackupAndUndoCoverARegexRun) {
  TempTree tree;
  const std::string before = "version v1.2.7\nv1.2.10 and v1.20.1\n";
  tree.Write("d/t.txt", before);
  const std::string dir = tree.path() + "/d";
  const ShellResult diff =
      Shell(dir, "mirevo -E --diff --dry-run --pair 'v1\\.2\\.(\\d+)' 'v1.3.$1' t.txt");
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("+v1.3.10 and v1.20.1"), std::string::npos) << diff.out;
  const ShellResult run =
      Shell(dir, "mirevo -E --backup=../b --pair 'v1\\.2\\.(\\d+)' 'v1.3.$1' t.txt");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir + "/t.txt"), "version v1.3.7\nv1.3.10 and v1.20.1\n");
  const ShellResult undo = Shell(dir, "mirevo --undo=../b");
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(ReadFile(dir + "/t.txt"), before);
}

}  // namespace
}  // namespace mirevo
