// Runs the real binary in console mode on small trees and checks files, output and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "core/ReplaceInFile.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::TempTree;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Quotes a word for the shell.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class ConsoleEndToEndTest : public ::testing::Test {
 protected:
  TempTree tree;

  // Runs mirevo in the tree with no terminal and no display.
  Result Run(const std::string& arguments) {
    const std::string out = tree / ".out", err = tree / ".err";
    const std::string command = "cd " + Quote(tree.path()) +
                                " && env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(MIREVO_BINARY) +
                                " " + arguments + " </dev/null >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
  }
};

TEST_F(ConsoleEndToEndTest, RewritesRecursivelyAndSaysNothingOffATerminal) {
  tree.Write("pairs.txt", "colour color\r\n\"grey cat\" \"gray dog\"\n^n \" \"\n");
  tree.Write("docs/a.txt", "grey cat\ncolour\n");
  tree.Write("docs/sub/b.txt", "colour");
  tree.Write("docs/c.md", "colour");
  const Result r = Run("--console 'docs/*.txt' pairs.txt -r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(tree / "docs/a.txt"), "gray dog color ");
  EXPECT_EQ(ReadFile(tree / "docs/sub/b.txt"), "color");
  EXPECT_EQ(ReadFile(tree / "docs/c.md"), "colour");
  EXPECT_FALSE(PathExists(tree / kTempFileName));
}

TEST_F(ConsoleEndToEndTest, FileErrorEndsWithStatusOneAndSaysWhatWasLeft) {
  tree.Write("pairs.txt", "a b\n");
  const std::string target = tree.Write("ro.txt", "a");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const Result r = Run("--console ro.txt pairs.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot replace '" + target + "': it is read-only."), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Its new content is complete in the temporary file '" + tree.path() + "/" +
                       kTempFileName + "'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(target), "a");
  EXPECT_EQ(ReadFile(tree / kTempFileName), "b");
}

TEST_F(ConsoleEndToEndTest, HelpUsageAndVersion) {
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: mirevo [OPTION]... [-r] TARGET PAIRFILE\n", 0), 0u) << help.out;
  for (const char* option : {"-r, -R", "-?, /?", "--console", "--desktop", "--dry-run", "--diff",
                             "--json", "--backup=DIR", "--undo=DIR", "--color=WHEN", "--help",
                             "--version", "^n", "Exit status", "Examples"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // "-?" keeps showing the short usage text, and the run goes on to its checks.
  const Result usage = Run("--console -?");
  EXPECT_EQ(usage.out.rfind("mirevo [path][sourcefilename] [path][stringfilename] [-r]\n", 0), 0u);
  EXPECT_NE(usage.out.find("r-switch: replace recursively in dirs below current dir.\n"),
            std::string::npos);
  EXPECT_EQ(usage.status, 2);
  const Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mirevo ", 0), 0u);
}

TEST_F(ConsoleEndToEndTest, UnusableParametersWithoutATerminalAreAUsageError) {
  struct Case {
    const char* label;
    const char* arguments;
    const char* expectedInErr;
  };
  const Case cases[] = {
      {"missing pair file", "--console '*.txt' missing.txt",
       "Parameter Error\nReplace-String file does not exist.\nPlease correct.\n"},
      {"missing pair file named", "--console '*.txt' missing.txt",
       "the pair file 'missing.txt' cannot be opened"},
      {"no arguments", "--console", "no target file(s) given; no pair file given"},
      {"surplus arguments", "--console a.txt b.txt pairs.txt", "quote it (for example '*.txt')"},
  };
  tree.Write("pairs.txt", "a b\n");
  const std::string untouched = tree.Write("a.txt", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.expectedInErr), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(untouched), "a");
}

TEST_F(ConsoleEndToEndTest, ControlBytesInNamesDoNotReachTheTerminal) {
  tree.Write("pairs.txt", "a b\n");
  const std::string target = tree.Write("evil\x1b[31m.txt", "a");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const Result r = Run("--console '*.txt' pairs.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("evil\\x1b[31m.txt"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace mirevo
