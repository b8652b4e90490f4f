// Runs the real binary in console mode on small trees and checks files, output and status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file/ReplaceInFile.h"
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

  // Runs mirevo in the tree with no terminal and no display; standard input is empty, or a pipe
  // that delivers `input`; standard output goes to `outTo` where given.
  Result Run(const std::string& arguments, const std::string* input = nullptr,
             const char* outTo = nullptr) {
    const std::string out = outTo != nullptr ? outTo : tree / ".out", err = tree / ".err";
    const std::string command = "cd " + Quote(tree.path()) + " && " +
                                (input ? "printf '%s' " + Quote(*input) + " | " : "") +
                                "env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(MIREVO_BINARY) + " " +
                                arguments + (input ? "" : " </dev/null") + " >" + Quote(out) +
                                " 2>" + Quote(err);
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, outTo != nullptr ? "" : ReadFile(out),
                  ReadFile(err)};
    if (outTo == nullptr) std::remove(out.c_str());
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
  // Named as every output names it: from the working directory, where it lies.
  EXPECT_NE(r.err.find("cannot replace 'ro.txt': it is read-only."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'ro.txt' was not changed."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Its new content is complete in the temporary file '" + tree.path() + "/" +
                       kTempFileName + "'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(target), "a");
  EXPECT_EQ(ReadFile(tree / kTempFileName), "b");
}

// A run the look refuses changes nothing, and its report says what it found: the pair matches
// in every file (not "replacements":[0] and "unmatched":[0]), and the file it would stop on is
// named from the working directory, in JSON by its absolute path.
TEST_F(ConsoleEndToEndTest, ARefusedRunReportsWhatTheLookFound) {
  tree.Write("pairs.txt", "foo bar\n");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) tree.Write(name, "foo foo\n");
  tree.Write("e.txt", "nothing\n");
  ASSERT_EQ(chmod((tree / "c.txt").c_str(), 0444), 0);
  for (const char* jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    const Result r = Run(std::string("--console --json ") + jobs + " '*.txt' pairs.txt");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("{\"blocked\":{\"path\":\"" + (tree / "c.txt") + "\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"summary\":{\"files\":5,\"changed\":0,\"unchanged\":5,\"replacements\":"
                         "[8],\"total\":8,\"unmatched\":[],\"dry_run\":false,\"complete\":false,"
                         "\"refused\":true}}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("mirevo: cannot replace 'c.txt': it is read-only.\nNo file was changed"),
              std::string::npos)
        << r.err;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
      EXPECT_EQ(ReadFile(tree / name), "foo foo\n") << name;
    }
  }
}

// A file whose first 8 KiB hold a NUL byte is left out and named in one notice, however the run
// reports and however many files it prepares at once; a listed one too; --binary takes it.
TEST_F(ConsoleEndToEndTest, BinaryFilesAreLeftOutAndNamedUnlessTaken) {
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n") + std::string(3, '\0') + "\rIHDR OldBrand";
  const std::string exe = std::string(8000, 'x') + '\0' + "OldBrand";
  const std::string late = std::string(8192, 'x') + '\0' + "OldBrand";  // the NUL past 8 KiB
  const auto write = [&] {
    tree.Write("logo.png", png);
    tree.Write("a.out", exe);
    tree.Write("late.bin", late);
    tree.Write("text.txt", "OldBrand");
  };
  const std::string pair = "--console --pair OldBrand NewBrandXL ";
  for (const char* mode : {"", "-j1", "-j4", "--dry-run", "--diff", "--json --dry-run", "--json"}) {
    SCOPED_TRACE(mode);
    write();
    const Result r = Run(pair + "'*' " + mode);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mirevo: left out 2 binary files: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; --binary takes them\n"), std::string::npos) << r.err;
    for (const char* name : {"logo.png", "a.out"}) {
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      if (std::string(mode).find("--json") != std::string::npos) {
        EXPECT_NE(r.out.find("{\"binary\":{\"path\":\"" + tree.path() + "/" + name +
                             "\",\"display\":\"" + name + "\"}}\n"),
                  std::string::npos)
            << r.out;
      }
    }
    EXPECT_EQ(r.out.find("logo.png:"), std::string::npos) << r.out;       // no dry run's count
    EXPECT_EQ(r.out.find("--- a/logo.png"), std::string::npos) << r.out;  // no diff
    EXPECT_EQ(ReadFile(tree / "logo.png"), png);
    EXPECT_EQ(ReadFile(tree / "a.out"), exe);
    const bool writes = std::string(mode).find("--d") == std::string::npos;
    EXPECT_EQ(ReadFile(tree / "text.txt"), writes ? "NewBrandXL" : "OldBrand");
    EXPECT_EQ(ReadFile(tree / "late.bin").find("OldBrand"), writes ? std::string::npos : 8193);
  }
  // One file alone, and a listed one: the same rule.
  write();
  const Result one = Run(pair + "logo.png");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("mirevo: left out 1 binary file: logo.png; --binary takes it\n"),
            std::string::npos)
      << one.err;
  const std::string list = "logo.png\ntext.txt\n";
  const Result listed = Run(pair + "--files-from=-", &list);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.err.find("left out 1 binary file: logo.png"), std::string::npos) << listed.err;
  EXPECT_EQ(ReadFile(tree / "logo.png"), png);
  EXPECT_EQ(ReadFile(tree / "text.txt"), "NewBrandXL");
  // --binary takes them as any other file.
  const Result taken = Run(pair + "--binary '*'");
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err.find("binary"), std::string::npos) << taken.err;
  EXPECT_EQ(ReadFile(tree / "logo.png").find("NewBrandXL"), 17u);
  EXPECT_NE(ReadFile(tree / "a.out").find("NewBrandXL"), std::string::npos);
}

// A file the run would stop on, among several: named from the working directory, as everywhere,
// and the dry run ends with the run's status, as it says the run would stop.
TEST_F(ConsoleEndToEndTest, AFileTheRunWouldStopOnIsNamedAsEverywhereAndFailsTheDryRunToo) {
  tree.Write("pairs.txt", "a b\n");
  tree.Write("w.txt", "a");
  const std::string target = tree.Write("ro.txt", "a");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const Result run = Run("--console -f pairs.txt w.txt ro.txt");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err.rfind("mirevo: cannot replace 'ro.txt': it is read-only.\nNo file was changed", 0),
      0u)
      << run.err;
  const Result dry = Run("--console --dry-run '?.txt' '??.txt' -f pairs.txt");
  EXPECT_EQ(dry.status, 1);
  EXPECT_NE(dry.err.find("as it would stop on 1 file:\n  cannot replace 'ro.txt': it is "
                         "read-only\n"),
            std::string::npos)
      << dry.err;
  EXPECT_EQ(ReadFile(target), "a");
  EXPECT_EQ(ReadFile(tree / "w.txt"), "a");
}

TEST_F(ConsoleEndToEndTest, HelpUsageAndVersion) {
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  // The forms of -f and --pair first, the one that has always been after them.
  EXPECT_EQ(help.out.rfind("Usage: mirevo [OPTION]... --pair SEARCH REPLACEMENT... [-r] TARGET...\n"
                           "       mirevo [OPTION]... -f PAIRFILE... [-r] TARGET...\n"
                           "       mirevo [OPTION]... [-r] TARGET PAIRFILE\n",
                           0),
            0u)
      << help.out;
  for (const char* option : {"-r, -R",
                             "-?, /?",
                             "--console",
                             "--desktop",
                             "--dry-run",
                             "--diff",
                             "--json",
                             "--pair SEARCH REPLACEMENT",
                             "-f, --pairs=FILE",
                             "--strict",
                             "--yes",
                             "--binary",
                             "--backup=DIR",
                             "--undo=DIR",
                             "--color=WHEN",
                             "--help",
                             "--version",
                             "^n",
                             "Exit status",
                             "Examples",
                             "mirevo --pair old new 'src/*.c' -r\n",
                             "mirevo -f renames.txt README.md 'docs/*.md'\n"}) {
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

// The built man page: its sections, a date, no placeholder left, and every option of --help.
TEST_F(ConsoleEndToEndTest, ManPageIsCompleteAndAgreesWithTheHelp) {
  const std::string page = ReadFile(MIREVO_MAN_PAGE);
  EXPECT_EQ(page.find('@'), std::string::npos);
  const std::size_t titleEnd = page.find('\n');
  const std::string title = page.substr(0, titleEnd);
  EXPECT_NE(title.find("\"20"), std::string::npos) << title;  // a date
  for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH PAIR FILE", ".SH EXAMPLES",
                              ".SH EXIT STATUS", ".SH FILES", ".SH SEE ALSO"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  // The forms of --pair and -f first, as in the help, and their examples.
  const std::size_t synopsis = page.find(".SH SYNOPSIS");
  const std::size_t pairForm = page.find(".BI \\-\\-pair", synopsis);
  const std::size_t pairFileForm = page.find(".BI \\-f \" pairfile\"", synopsis);
  const std::size_t oldForm = page.find(".I target pairfile", synopsis);
  EXPECT_LT(pairForm, pairFileForm);
  EXPECT_LT(pairFileForm, oldForm);
  EXPECT_LT(oldForm, page.find(".SH DESCRIPTION"));
  for (const char* example : {"mirevo \\-\\-pair old new 'src/*.c' \\-r\n",
                              "mirevo \\-f renames.txt README.md 'docs/*.md'\n"}) {
    EXPECT_NE(page.find(example), std::string::npos) << example;
  }
  // Each long option the help lists, written as the page writes it ("--dry-run" as "\-\-dry\-run").
  const std::string help = Run("--help").out;
  for (std::size_t at = help.find("  --"); at != std::string::npos;
       at = help.find("  --", at + 1)) {
    std::string option = help.substr(at + 2, help.find_first_of(" =\n", at + 2) - at - 2);
    if (option == "--") continue;
    std::string troff;
    for (char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(troff), std::string::npos) << option;
  }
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

// What cannot be meant is refused, nothing silently ends as an empty run, and the pair file is
// never rewritten: status, message, the files and the pair file's bytes for each case.
TEST_F(ConsoleEndToEndTest, NothingEndsSilentlyOrDamagesAFile) {
  struct Case {
    const char* label;
    std::string arguments;
    const char* input;  // piped to standard input where set
    int status;
    std::string message;  // "<tree>" stands for the tree's path
    std::vector<std::string> rewritten;
  };
  const Case cases[] = {
      {"missing target directory",
       "--console 'nosuch/*.txt' pairs.txt",
       nullptr,
       2,
       "the target directory '<tree>/nosuch' does not exist.",
       {}},
      {"directory as target",
       "proj pairs.txt -r",
       nullptr,
       2,
       "mirevo: proj is a directory: give a file-name pattern, for example 'proj/*.txt'\n",
       {}},
      {"current directory as target",
       "--console . pairs.txt -r",
       nullptr,
       2,
       ". is a directory: give a file-name pattern, for example './*.txt'",
       {}},
      {"no file matches",
       "--console nosuch.txt pairs.txt",
       nullptr,
       1,
       "mirevo: no file matches 'nosuch.txt' in <tree>\n",
       {}},
      {"no file matches, recursive",
       "--console '*.md' pairs.txt -r",
       nullptr,
       1,
       "mirevo: no file matches '*.md' in <tree> or below\n",
       {}},
      {"pair file among the targets",
       "--console '*.txt' pairs.txt -r",
       nullptr,
       0,
       "mirevo: the pair file 'pairs.txt' matches the target; it is left out.\n",
       {"a.txt", "proj/c.txt", "-x.txt"}},
      {"pair file under another name",
       "--console 'proj/*' link/pairs.txt",
       nullptr,
       0,
       "the pair file 'proj/hard.txt' matches the target; it is left out.",
       {"proj/c.txt"}},
      {"pairs from standard input", "--console a.txt -", "teh the\n", 0, "", {"a.txt"}},
      {"pairs from /dev/stdin", "--console a.txt /dev/stdin", "teh the\n", 0, "", {"a.txt"}},
      {"unknown long option",
       "--bogus pairs.txt",
       nullptr,
       2,
       "mirevo: unknown option '--bogus'\n",
       {}},
      {"unknown long option after the arguments",
       "--console a.txt pairs.txt --recurse",
       nullptr,
       2,
       "unknown option '--recurse'",
       {}},
      {"-- before a target with a dash",
       "--console -- -x.txt pairs.txt",
       nullptr,
       0,
       "",
       {"-x.txt"}},
      {"a name with a dash is an unknown option",
       "--console -x.txt pairs.txt",
       nullptr,
       2,
       "mirevo: unknown option '-x' in '-x.txt'; a name that begins with '-' goes after '--'\n",
       {}},
  };
  const std::string pairs = "teh the\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tree.Write("pairs.txt", pairs);
    for (const char* name : {"a.txt", "proj/c.txt", "-x.txt"}) tree.Write(name, "teh x");
    // A second name of the pair file, inside the tree.
    std::remove((tree / "proj/hard.txt").c_str());
    ASSERT_EQ(link((tree / "pairs.txt").c_str(), (tree / "proj/hard.txt").c_str()), 0);
    std::remove((tree / "link").c_str());
    ASSERT_EQ(symlink(".", (tree / "link").c_str()), 0);

    const std::string input = c.input ? c.input : "";
    const Result r = Run(c.arguments, c.input ? &input : nullptr);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string message = c.message;
    for (std::size_t at; (at = message.find("<tree>")) != std::string::npos;) {
      message.replace(at, 6, tree.path());
    }
    if (message.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(tree / "pairs.txt"), pairs);
    for (const char* name : {"a.txt", "proj/c.txt", "-x.txt"}) {
      const bool rewritten =
          std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end();
      EXPECT_EQ(ReadFile(tree / name), rewritten ? "the x" : "teh x") << name;
    }
    EXPECT_FALSE(PathExists(tree / kTempFileName));
  }
}

// Each argument is one token as the shell gave it: a quote in it is a byte of the name, never a
// token boundary that joins or splits arguments.
TEST_F(ConsoleEndToEndTest, EachArgumentIsOneToken) {
  tree.Write("pairs", "teh the\n");
  const std::string plain = tree.Write("a.txt", "teh x");
  const std::string quoted = tree.Write("my \"odd\" dir/b.txt", "teh x");
  // '"pairs' names no file: it must not open "pairs".
  Result r = Run("--console a.txt '\"pairs'");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the pair file '\"pairs' cannot be opened"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(plain), "teh x");
  // A directory whose name holds quotes and spaces is one argument.
  r = Run("--console 'my \"odd\" dir/*.txt' pairs");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(quoted), "the x");
}

TEST_F(ConsoleEndToEndTest, ControlBytesInNamesDoNotReachTheTerminal) {
  tree.Write("pairs.txt", "a b\n");
  // C0 and C1 controls (as UTF-8 and as raw bytes) in names; valid UTF-8 stays as it is.
  for (const std::string name : {"evil\x1b[31m.txt",
                                 "csi\xc2\x9b"
                                 "2J.txt",
                                 "osc\x9d"
                                 "0;x.txt",
                                 "gr\xc3\xbcn.txt"}) {
    SCOPED_TRACE(name);
    const std::string target = tree.Write(name, "a");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const Result r = Run("--console " + Quote(name) + " pairs.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(r.err.find('\x9d'), std::string::npos);
    std::remove(target.c_str());
  }
  const Result r = Run("--console " +
                       Quote("csi\xc2\x9b"
                             "2J.txt") +
                       " pairs.txt");
  EXPECT_NE(r.err.find("csi\\xc2\\x9b2J.txt"), std::string::npos) << r.err;
  tree.Write("gr\xc3\xbcn.txt", "a");
  ASSERT_EQ(chmod((tree / "gr\xc3\xbcn.txt").c_str(), 0444), 0);
  EXPECT_NE(Run("--console '*.txt' pairs.txt").err.find("gr\xc3\xbcn.txt"), std::string::npos);
}

// An option is quoted back in its error, and a file name expanded by the shell can be one.
TEST_F(ConsoleEndToEndTest, ControlBytesInRefusedOptionsDoNotReachTheTerminal) {
  for (const std::string option : {"--x\x1b[2J\x9b", "--color=\x1b]0;t\x07\xc2\x9b"}) {
    SCOPED_TRACE(option);
    const Result r = Run(Quote(option) + " a b");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  }
}

// A report that cannot be written is an error with its own status and the system's reason, never
// a success: per file, at the final flush of standard output, and for --help. A real run stops at
// the first record it cannot write, with that file complete and the others untouched.
TEST_F(ConsoleEndToEndTest, ReportThatCannotBeWrittenIsAnError) {
  struct Case {
    const char* label;
    const char* arguments;
    int changedFiles;  // of the three targets
  };
  const Case cases[] = {
      {"JSON of a run", "--json 'case/*.txt' pairs.txt", 1},
      {"JSON of a dry run", "--dry-run --json 'case/*.txt' pairs.txt", 0},
      {"diff", "--diff 'case/*.txt' pairs.txt", 0},
      {"dry run", "--dry-run 'case/*.txt' pairs.txt", 0},
      {"dry run whose only output is the final totals", "--dry-run 'case/*.md' pairs.txt", 0},
      {"help", "--help", 0},
  };
  tree.Write("pairs.txt", "cat dog\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* name : {"case/a.txt", "case/b.txt", "case/c.txt"}) tree.Write(name, "cat\n");
    tree.Write("case/d.md", "fish\n");
    const Result r = Run(std::string("--console ") + c.arguments, nullptr, "/dev/full");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(" to standard output: No space left on device"), std::string::npos)
        << r.err;
    int changed = 0;
    for (const char* name : {"case/a.txt", "case/b.txt", "case/c.txt"}) {
      const std::string content = ReadFile(tree / name);
      EXPECT_TRUE(content == "cat\n" || content == "dog\n") << name << ": " << content;
      changed += content == "dog\n" ? 1 : 0;
    }
    EXPECT_EQ(changed, c.changedFiles);
    EXPECT_FALSE(PathExists(tree / kTempFileName));
  }
}

// A reader that goes away (`| head -1`) ends the run like a stop: no death by SIGPIPE, a message
// and status 141; every file holds its old or its complete new content, and the count the message
// gives is the number of files rewritten.
TEST_F(ConsoleEndToEndTest, ClosedOutputPipeStopsTheRun) {
  constexpr int kFiles = 2000;
  tree.Write("pairs.txt", "cat dog\n");
  for (int i = 0; i < kFiles; ++i) tree.Write("t/f" + std::to_string(i) + ".txt", "cat cat\n");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string errPath = tree / ".err";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::chdir(tree.path().c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execl(MIREVO_BINARY, MIREVO_BINARY, "--console", "--json", "t/*", "pairs.txt",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Read the first record, as head -1 does, and go away.
  std::string first;
  char c;
  while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') first += c;
  ::close(pipeFds[0]);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  const std::string err = ReadFile(errPath);
  EXPECT_EQ(first.rfind("{\"path\":", 0), 0u) << first;
  ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw) << "; " << err;
  EXPECT_EQ(WEXITSTATUS(raw), 141) << err;
  EXPECT_NE(err.find("cannot write the report to standard output: Broken pipe"), std::string::npos)
      << err;
  int rewritten = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = ReadFile(tree / ("t/f" + std::to_string(i) + ".txt"));
    EXPECT_TRUE(content == "cat cat\n" || content == "dog dog\n") << i << ": " << content;
    rewritten += content == "dog dog\n" ? 1 : 0;
  }
  const std::string stopped = "stopped: ";
  const std::size_t at = err.find(stopped);
  ASSERT_NE(at, std::string::npos) << err;
  ASSERT_NE(err.find(" of 2,000 files", at), std::string::npos) << err;
  std::string done =
      err.substr(at + stopped.size(), err.find(' ', at + stopped.size()) - at - stopped.size());
  std::erase(done, ',');
  EXPECT_EQ(std::stoi(done), rewritten);
  EXPECT_LT(rewritten, kFiles);
  EXPECT_FALSE(PathExists(tree / kTempFileName));
}

}  // namespace
}  // namespace mirevo
