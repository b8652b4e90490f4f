// Through the real binary: pair files named with -f, and several targets in one run (one look,
// one report, one backup and one undo), each file taken once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::Shell;
using testing::ShellResult;
using testing::TempTree;

// Each test gets a fresh tree and runs its commands from w, so relative names in a command line
// refer to the files written in SetUp.
class TargetsEndToEndTest : public ::testing::Test {
 protected:
  TempTree tree;
  std::string dir = tree.MakeDir("w");

  void SetUp() override {
    tree.Write("w/README", "colour grey\n");
    tree.Write("w/NEWS", "colour\n");
    tree.Write("w/docs/a.md", "grey colour\n");
    tree.Write("w/docs/b.txt", "colour\n");
    tree.Write("w/renames.txt", "colour color\n");
    tree.Write("w/more.txt", "grey gray\n");
  }

  // Compares the four target files with what SetUp wrote. It serves after a dry run, an undo and a
  // refused command alike, and it looks at contents only.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(tree / "w/README"), "colour grey\n");
    EXPECT_EQ(ReadFile(tree / "w/NEWS"), "colour\n");
    EXPECT_EQ(ReadFile(tree / "w/docs/a.md"), "grey colour\n");
    EXPECT_EQ(ReadFile(tree / "w/docs/b.txt"), "colour\n");
  }
};

TEST_F(TargetsEndToEndTest, PairFilesInOrderAndEveryTargetInOneRunThatOneUndoTakesBack) {
  // README twice, and once more through the pattern: it is rewritten once.
  const std::string targets = " README 'docs/*.md' NEWS README '[A-Z]*' '*'";
  const ShellResult preview =
      Shell(dir, "mirevo --json --dry-run -f renames.txt --pairs=more.txt" + targets);
  EXPECT_EQ(preview.status, 0) << preview.err;
  // Three files, README, docs/a.md and NEWS, remain from the six targets. The empty target gives a
  // warning but leaves the exit status at 0.
  EXPECT_NE(preview.out.find("{\"summary\":{\"files\":3,\"changed\":3,"), std::string::npos)
      << preview.out;
  EXPECT_NE(preview.err.find("warning: 1 of 6 targets matched no file: '[A-Z]*'"),
            std::string::npos)
      << preview.err;
  ExpectUntouched();

  const ShellResult run =
      Shell(dir, "mirevo --backup=../kept -f renames.txt --pairs=more.txt" + targets);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(tree / "w/README"), "color gray\n");
  EXPECT_EQ(ReadFile(tree / "w/NEWS"), "color\n");
  EXPECT_EQ(ReadFile(tree / "w/docs/a.md"), "gray color\n");
  EXPECT_EQ(ReadFile(tree / "w/docs/b.txt"), "colour\n");
  // Neither pair file is a target of '*'.
  EXPECT_EQ(ReadFile(tree / "w/renames.txt"), "colour color\n");
  EXPECT_EQ(ReadFile(tree / "w/more.txt"), "grey gray\n");

  // The backup was written beside w, and one undo from it must bring back all the rewritten files
  // together.
  const ShellResult undo = Shell(dir, "mirevo --undo=../kept");
  EXPECT_EQ(undo.status, 0) << undo.err;
  ExpectUntouched();
}

TEST_F(TargetsEndToEndTest, WithPairEveryArgumentIsATarget) {
  // The two words after --pair are the pair, and the three arguments that remain are all targets.
  // "grey" stays in README because no pair names it.
  const ShellResult r = Shell(dir, "mirevo --pair colour color README NEWS 'docs/*.txt'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(tree / "w/README"), "color grey\n");
  EXPECT_EQ(ReadFile(tree / "w/NEWS"), "color\n");
  EXPECT_EQ(ReadFile(tree / "w/docs/b.txt"), "color\n");
  // Two of them, the second a pattern that names no file: it was never a pair file that worked.
  const ShellResult two = Shell(dir, "mirevo --pair grey gray README 'docs/*.md'");
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(ReadFile(tree / "w/README"), "color gray\n");
  EXPECT_EQ(ReadFile(tree / "w/docs/a.md"), "gray colour\n");
  // Puts back by hand the two files that "gray" has reached, since the next command only turns
  // "color" into "colour". That command then restores NEWS and docs/b.txt, finds nothing to change
  // in README, and its second pair maps "grey" to itself.
  tree.Write("w/README", "colour grey\n");
  tree.Write("w/docs/a.md", "grey colour\n");
  // Pairs from standard input as a named pair file.
  const ShellResult piped =
      Shell(dir, "printf 'color colour\\n' | mirevo -f - --pair grey grey README NEWS docs/b.txt");
  EXPECT_EQ(piped.status, 0) << piped.err;
  ExpectUntouched();
}

TEST_F(TargetsEndToEndTest, WhatCannotBeUsedIsRefusedBeforeAnyFileIsTouched) {
  // Most of these commands also name a usable README, so a program that began its work before
  // checking all the arguments would leave a changed file behind.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-f renames.txt README nosuch/x.txt",
       "the target directory '" + dir + "/nosuch' does not exist."},
      {"-f renames.txt README docs",
       "docs is a directory: give a file-name pattern, for example "
       "'docs/*.txt'"},
      {"-f renames.txt -f missing.txt README",
       "the pair file 'missing.txt' does not exist or "
       "cannot be read."},
      {"-f - -f - README", "standard input ('-') can be read only once"},
      {"-f renames.txt -f more.txt", "no target file(s) given: name the files after the options"},
      {"-f renames.txt README ''", "an empty argument names no target file"},
      {"--files-from=- -f renames.txt README", "with -f or --pair no argument is left"},
      {"--files-from=- --pair a b renames.txt", "with -f or --pair no argument is left"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const ShellResult r = Shell(dir, "mirevo " + arguments);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Checked after each command and not once at the end, so the trace names the command that
    // touched a file.
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace mirevo
