// The dry run, the diff and the real run of the same chain over the same files agree: the dry
// run's counts are the run's, `patch -p1` on the diff gives what the run gives, and the dry run
// leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/file/Rewrite.h"
#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using namespace std::string_literals;
using testing::PathExists;
using testing::ReadFile;
using testing::TempTree;

using Result = testing::ShellResult;
using testing::Shell;

struct Stamp {
  ino_t inode;
  struct timespec mtime;
};
Stamp StampOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

// The counts and the changed flag of the JSON record of case/f.txt in `out`; empty when absent.
struct Record {
  std::string counts, changed;
};
Record FileRecord(const std::string& out) {
  const std::string head = "/case/f.txt\",\"replacements\":[";
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return {};
  const std::size_t counts = at + head.size();
  const std::size_t end = out.find("],\"changed\":", counts);
  const std::size_t flag = end + std::string("],\"changed\":").size();
  if (end == std::string::npos) return {};
  return {out.substr(counts, end - counts), out.substr(flag, out.find_first_of(",}", flag) - flag)};
}

struct ChainCase {
  const char* label;
  std::string pairs;    // the pair file
  std::string content;  // the one target file
};

const ChainCase kChains[] = {
    {"overlapping pairs", "aa b\nba c\n", "aaa aaaa\nbaa\n"},
    {"a pair that deletes", "cat dog\n\" the\"\n", "the cat and the dog\nthe end\n"},
    {"one that undoes the one before, file changed", "cat dog\ndog cat\n", "cat dog\n"},
    {"one that undoes the one before, file unchanged", "cat dog\ndog cat\n", "a cat\n"},
    {"CRLF lines", "^r^n ^n\nb B\n", "a\r\nb\r\nc\r\n"},
    {"CRLF kept, a line changed", "two 2\n", "one\r\ntwo\r\nthree\r\n"},
    {"no final newline", "end END\n", "line\nthe end"},
    {"a newline added at the end", "end end^n\n", "the end"},
    {"lines joined and split", "^n \" \"\n, ,^n\n", "a, b\nc\nd, e\n"},
    {"nothing matches", "zzz y\n", "abc\n"},
    {"binary", "cat dog\n", "cat\0cat\n"s},
};

// The dry run, the diff and the run of one case, each with `switches` before the arguments;
// `written` receives what the run wrote.
void CheckAgreement(const ChainCase& c, const std::string& given, std::string* written) {
  // A file with a NUL byte is taken only with --binary; the diff then gives its notice.
  const bool binary = c.content.find('\0') != std::string::npos;
  const std::string switches = (binary ? "--binary " : "") + given;
  {
    TempTree tree;
    for (const char* copy : {"dry", "diff", "run"}) {
      tree.Write(std::string(copy) + "/pairs.txt", c.pairs);
      tree.Write(std::string(copy) + "/case/f.txt", c.content);
    }
    const Stamp before = StampOf(tree / "dry/case/f.txt");
    const Result dry =
        Shell(tree / "dry", "mirevo " + switches + "--dry-run --json 'case/*.txt' pairs.txt");
    ASSERT_EQ(dry.status, 0) << dry.err;
    const Stamp after = StampOf(tree / "dry/case/f.txt");
    EXPECT_EQ(ReadFile(tree / "dry/case/f.txt"), c.content);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_FALSE(PathExists(tree / ("dry/" + std::string(kTempFileName))));

    const Result diff =
        Shell(tree / "diff", "mirevo " + switches + "--diff 'case/*.txt' pairs.txt > ../patch");
    ASSERT_EQ(diff.status, 0) << diff.err;
    if (!binary) {
      const Result patch = Shell(tree / "diff", "patch -p1 --batch < ../patch");
      ASSERT_EQ(patch.status, 0) << patch.out << ReadFile(tree / "patch");
    }

    const Result run = Shell(tree / "run", "mirevo " + switches + "--json 'case/*.txt' pairs.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string result = ReadFile(tree / "run/case/f.txt");

    const Record dryRecord = FileRecord(dry.out);
    const Record runRecord = FileRecord(run.out);
    ASSERT_FALSE(dryRecord.counts.empty()) << dry.out;
    ASSERT_FALSE(runRecord.counts.empty()) << run.out;
    EXPECT_EQ(dryRecord.counts, runRecord.counts) << "counts per pair";
    EXPECT_EQ(dryRecord.changed, runRecord.changed) << "changed";
    EXPECT_EQ(runRecord.changed == "true", result != c.content);
    if (binary) {
      EXPECT_EQ(ReadFile(tree / "patch"), "Binary files a/case/f.txt and b/case/f.txt differ\n");
    } else {
      EXPECT_EQ(ReadFile(tree / "diff/case/f.txt"), result);
      EXPECT_EQ(ReadFile(tree / "patch").empty(), result == c.content);
    }
    *written = result;
  }
}

bool HasPatch() { return std::system("command -v patch >/dev/null 2>&1") == 0; }

TEST(PreviewEndToEndTest, DryRunDiffAndRunAgree) {
  if (!HasPatch()) GTEST_SKIP() << "patch is not installed";
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.label);
    std::string written;
    CheckAgreement(c, "", &written);
  }
}

// The same with the match switches, and what the run writes is what they mean.
TEST(PreviewEndToEndTest, DryRunDiffAndRunAgreeWithMatchSwitches) {
  if (!HasPatch()) GTEST_SKIP() << "patch is not installed";
  struct MatchCase {
    const char* switches;
    ChainCase chain;
    std::string expected;
  };
  const MatchCase cases[] = {
      {"-i ", {"any case", "cat Dog\n", "Cat CAT cat concat\n"}, "Dog Dog Dog conDog\n"},
      {"-w ", {"whole words", "cat dog\n", "cat concat cat_ (cat)\n"}, "dog concat cat_ (dog)\n"},
      {"-i -w ", {"both", "cat dog\n", "CAT Cat. CATS\n"}, "dog dog. CATS\n"},
      {"--word ", {"a passed-over one hides no later one", "aa b\n", "aaa aa\n"}, "aaa b\n"},
      {"-w ",
       {"a later pair sees the earlier's output", "cat dog_\ndog bird\n", "cat dog\n"},
       "dog_ bird\n"},
      {"--ignore-case -w ", {"nothing qualifies", "cat dog\n", "concat CATS\n"}, "concat CATS\n"},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.switches) + c.chain.label);
    std::string written;
    CheckAgreement(c.chain, c.switches, &written);
    EXPECT_EQ(written, c.expected);
  }
}

// A file the run could not rewrite stops the dry run the same way, with the same message.
TEST(PreviewEndToEndTest, DryRunFailsWhereTheRunWould) {
  if (std::system("command -v flock >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "flock is not installed";
  TempTree tree;
  tree.Write("w/pairs.txt", "cat dog\n");
  tree.Write("w/case/f.txt", "cat\n");
  // flock(1) holds the file locked while mirevo runs, as another mirevo would.
  const Result dry =
      Shell(tree / "w", "exec 9<case/f.txt && flock 9 && mirevo --dry-run 'case/*.txt' pairs.txt");
  const Result run =
      Shell(tree / "w", "exec 9<case/f.txt && flock 9 && mirevo 'case/*.txt' pairs.txt");
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string message = dry.err.substr(0, dry.err.find('\n'));
  EXPECT_NE(message.find("another program holds it locked"), std::string::npos) << dry.err;
  EXPECT_EQ(message, run.err.substr(0, run.err.find('\n')));
  EXPECT_EQ(ReadFile(tree / "w/case/f.txt"), "cat\n");
  EXPECT_EQ(dry.out, "");
}

// On a terminal the closing line of a run counts what was replaced, in how many files, and how
// many files stayed as they were.
TEST(PreviewEndToEndTest, TerminalSummaryCountsTheReplacements) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script is not installed";
  TempTree tree;
  tree.Write("w/pairs.txt", "cat dog\ndog bird\n");
  tree.Write("w/case/a.txt", "cat cat\n");
  tree.Write("w/case/b.txt", "dog\n");
  tree.Write("w/case/c.txt", "fish\n");
  // script(1) gives mirevo a terminal; TERM=dumb keeps the progress line out of the transcript.
  const Result run = Shell(tree / "w", "TERM=dumb script -qec \"" + std::string(MIREVO_BINARY) +
                                           " --console 'case/*.txt' pairs.txt\" /dev/null");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("; 5 replacements in 2 files, 1 file unchanged"), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(tree / "w/case/a.txt"), "bird bird\n");
}

// A name that is not UTF-8 comes back byte for byte from the JSON record by the documented rule,
// which Python's file-system decoding follows.
TEST(PreviewEndToEndTest, JsonNamesComeBackByteForByte) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  TempTree tree;
  tree.Write("w/pairs.txt", "cat dog\n");
  const std::string name = "caf\xe9 \xc3\xa9\x01\xc2\x9b\\\".txt";
  tree.Write("w/case/" + name, "cat\n");
  const Result dry = Shell(tree / "w",
                           "mirevo --dry-run --json 'case/*.txt' pairs.txt | head -1 | python3 -c "
                           "'import json, os, sys; "
                           "sys.stdout.buffer.write(os.fsencode(json.load(sys.stdin)[\"path\"]))'");
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, tree / ("w/case/" + name));
}

// Headers that `patch -p1` applies from the working directory: a file below it by its relative
// name, one outside it by the relative name through "..", which GNU patch refuses; the diff says so
// on a line of its own before that file's headers, and patch applies everything else.
TEST(PreviewEndToEndTest, DiffNamesFilesOutsideTheWorkingDirectoryThroughDotDot) {
  if (std::system("command -v patch >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "patch is not installed";
  TempTree tree;
  tree.Write("pairs", "cat dog\n");
  tree.Write("other/x.txt", "cat\n");
  tree.Write("w/in/y.txt", "cat\n");
  // From w, the target directory is its parent: other/x.txt lies outside, w/in/y.txt below.
  const Result diff = Shell(tree / "w", "mirevo --diff '../*.txt' ../pairs -r > ../patch");
  ASSERT_EQ(diff.status, 0) << diff.err;
  const std::string patch = ReadFile(tree / "patch");
  const std::string outside =
      "mirevo: patch -p1 does not apply ../other/x.txt from the working directory: it lies "
      "outside it, and patch refuses a name with \"..\".\n"
      "--- a/../other/x.txt\t\n+++ b/../other/x.txt\t\n";
  EXPECT_NE(patch.find(outside), std::string::npos) << patch;
  EXPECT_NE(patch.find("\n--- a/in/y.txt\t\n+++ b/in/y.txt\t\n"), std::string::npos) << patch;
  const Result applied = Shell(tree / "w", "patch -p1 --batch < ../patch");
  EXPECT_EQ(ReadFile(tree / "w/in/y.txt"), "dog\n") << applied.out;
  // Where patch takes the name, it is the right file; where it refuses it, it says so.
  const std::string x = ReadFile(tree / "other/x.txt");
  EXPECT_TRUE(x == "dog\n" || (applied.status != 0 && x == "cat\n")) << applied.out;
  // From a directory that holds every target, patch -p1 applies the whole diff.
  tree.Write("w/in/y.txt", "cat\n");
  tree.Write("other/x.txt", "cat\n");
  const Result above = Shell(tree.path(), "mirevo --diff '*.txt' pairs -r > patch2");
  ASSERT_EQ(above.status, 0) << above.err;
  EXPECT_EQ(ReadFile(tree / "patch2").find("mirevo:"), std::string::npos);
  const Result whole = Shell(tree.path(), "patch -p1 --batch < patch2");
  EXPECT_EQ(whole.status, 0) << whole.out;
  EXPECT_EQ(ReadFile(tree / "other/x.txt"), "dog\n");
  EXPECT_EQ(ReadFile(tree / "w/in/y.txt"), "dog\n");
}

// On a terminal every byte of the diff goes through the escaping of the progress line (C0, DEL and
// C1, raw or as UTF-8, in names and in lines), and the colours stay ours; into a file the diff
// stays byte for byte, so patch -p1 makes the run's result.
TEST(PreviewEndToEndTest, DiffOnATerminalEscapesControlBytes) {
  if (std::system("command -v script >/dev/null 2>&1 && command -v patch >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script or patch is not installed";
  const std::string name = "e\xc2\x9bx\x9b.txt";
  const std::string content =
      "cat \x1b]0;t\x07 \xc2\x9b"
      "2J \x9b"
      "2J\n";
  TempTree tree;
  tree.Write("w/pairs", "cat dog\n");
  tree.Write("w/case/" + name, content);
  for (const char* color : {"never", "always"}) {
    SCOPED_TRACE(color);
    const Result shown = Shell(tree / "w", "TERM=dumb script -qec \"" + std::string(MIREVO_BINARY) +
                                               " --console --color=" + color +
                                               " --diff 'case/*.txt' pairs\" /dev/null");
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("--- a/case/e\\xc2\\x9bx\\x9b.txt"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("-cat \\x1b]0;t\\x07 \\xc2\\x9b2J \\x9b2J"), std::string::npos)
        << shown.out;
    std::string rest = shown.out;
    for (const char* colour : {"\x1b[1m", "\x1b[36m", "\x1b[31m", "\x1b[32m", "\x1b[m"}) {
      for (std::size_t at; (at = rest.find(colour)) != std::string::npos;) {
        rest.erase(at, std::string(colour).size());
      }
    }
    for (const char* bad : {"\x1b", "\x07", "\x9b"}) {
      EXPECT_EQ(rest.find(bad), std::string::npos) << ::testing::PrintToString(shown.out);
    }
  }
  // JSON on a terminal: the same names, as escapes of JSON.
  const Result json =
      Shell(tree / "w", "TERM=dumb script -qec \"" + std::string(MIREVO_BINARY) +
                            " --console --dry-run --json 'case/*.txt' pairs\" /dev/null");
  EXPECT_NE(json.out.find("/case/e\\u009bx\\udc9b.txt\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find('\x9b'), std::string::npos) << json.out;
  const Result diff = Shell(tree / "w", "mirevo --diff 'case/*.txt' pairs > ../patch");
  ASSERT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(ReadFile(tree / "patch").find("--- a/case/" + name + "\t\n"), std::string::npos);
  const Result patch = Shell(tree / "w", "patch -p1 --batch < ../patch");
  EXPECT_EQ(patch.status, 0) << patch.out;
  EXPECT_EQ(ReadFile(tree / ("w/case/" + name)), "dog" + content.substr(3));
}

}  // namespace
}  // namespace mirevo
