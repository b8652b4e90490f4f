/*
 * Checks each stage that turns an argument list into run parameters, mostly with tables of inputs
 * and exact expected results. ParseProgramOptions goes first: it takes the program-wide options,
 * splits bundled letters, and leaves the rest in `arguments`, in order and with any "--" kept.
 * ScanCommandLine then reads that list for switches, targets and the pair file, and its target
 * directories and patterns come out in the form SplitTargetPath gives. The path helpers and the
 * quoting tokenizer NextToken are also tested on their own. Tests that need a working directory
 * enter a temporary one through ScopedCwd, because relative targets resolve against it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/base/FileError.h"
#include "core/setup/CommandLine.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ScopedCwd;
using testing::TempTree;

// Shows bytes that a terminal would hide, so a failing label names its input exactly.
std::string Visible(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because where plain char is signed, bytes from 0x80 up would be negative and pass
  // the `< 32` test below. As it is, the bytes of a UTF-8 name reach the label unchanged.
  for (unsigned char byte : text) {
    if (byte == '\t') {
      out += "\\t";
    } else if (byte < 32) {
      out += "\\x" + std::to_string(byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// NextToken

struct OneTokenCase {
  const char* label;
  std::string input;
  // The return value alone tells a token from the end of the input, since a quoted token may be
  // empty: `""` gives true with an empty token, while "   " gives false with one.
  bool result;
  std::string token;
  // What the call leaves in its first argument, which it shortens in place.
  std::string remaining;
};

// The rows pin down where one call stops. An unquoted token takes one following space with it, so
// "abc  def" leaves " def". A quoted token ends at its closing quote and takes nothing more, so
// `"a b" c` leaves " c", with the space still there for the next call to skip.
TEST(NextTokenTest, OneCallTakesOneTokenAndShortensTheRest) {
  const OneTokenCase cases[] = {
      {"empty string", "", false, "", ""},
      {"only spaces", "   ", false, "", ""},
      {"one word", "abc", true, "abc", ""},
      {"two words", "abc def", true, "abc", "def"},
      {"only the one space after the token goes", "abc  def", true, "abc", " def"},
      {"leading spaces are skipped", "   abc", true, "abc", ""},
      {"a trailing space goes with the token", "abc ", true, "abc", ""},
      {"tab is an ordinary byte", "a\tb c", true, "a\tb", "c"},
      {"leading tab is part of the token", "\tabc", true, "\tabc", ""},
      {"quoted token keeps spaces", "\"a b\" c", true, "a b", " c"},
      {"bytes after the closing quote stay", "\"a b\"c", true, "a b", "c"},
      {"empty quoted token", "\"\"", true, "", ""},
      {"empty quoted token then more", "\"\" x", true, "", " x"},
      {"a lone quote is an empty token", "\"", true, "", ""},
      {"unterminated quote runs to the end", "\"abc def", true, "abc def", ""},
      {"quote inside an unquoted token is ordinary", "ab\"cd ef", true, "ab\"cd", "ef"},
      {"quote right after a closing quote", "\"a\"\"b\"", true, "a", "\"b\""},
      {"spaces before a quoted token", "  \"x\"", true, "x", ""},
      {"backslash is ordinary", "a\\\"b", true, "a\\\"b", ""},
      {"newline is ordinary", "a\nb c", true, "a\nb", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + Visible(c.input));
    std::string remaining = c.input;
    // A value no row expects, so a call that returns false without clearing the token fails the
    // first two rows.
    std::string token = "stale";
    EXPECT_EQ(NextToken(remaining, token), c.result);
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(remaining, c.remaining);
  }
}

struct TokenSequenceCase {
  const char* label;
  std::string input;
  std::vector<std::string> tokens;
};

// Feeds what each call leaves into the next, so a separator dropped or kept by mistake shows up as
// an extra, missing or merged token. For `"x y"z w` the calls leave `z w`, then `w`, then nothing.
TEST(NextTokenTest, RepeatedCallsSplitTheWholeString) {
  const TokenSequenceCase cases[] = {
      {"nothing", "", {}},
      {"spaces between and after", "a b  c   ", {"a", "b", "c"}},
      {"glued to a closing quote", "\"x y\"z w", {"x y", "z", "w"}},
      {"empty quoted first", "\"\" b", {"", "b"}},
      {"two empty quoted tokens", "\"\"\"\"", {"", ""}},
      {"empty quoted tokens separated", "\"\" \"\"", {"", ""}},
      {"tabs do not separate", "a\tb\tc", {"a\tb\tc"}},
      {"quoted switch", "\"-r\" x", {"-r", "x"}},
      {"unterminated quote after tokens", "a \"b c", {"a", "b c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + Visible(c.input));
    std::string remaining = c.input;
    std::string token;
    std::vector<std::string> tokens;
    // The loop must test the result and not the token: four quotes in a row give two empty tokens,
    // and stopping at an empty token would find neither.
    while (NextToken(remaining, token)) {
      tokens.push_back(token);
      // A call that returned true without shortening `remaining` would loop forever. The limit is
      // far above the three tokens of the longest row, and the failed assertion leaves the test.
      ASSERT_LE(tokens.size(), 100u) << "no progress";
    }
    EXPECT_EQ(tokens, c.tokens);
    // The last call, the one that returned false, must have cleared the token and used up trailing
    // spaces, as in "a b  c   ".
    EXPECT_EQ(token, "");
    EXPECT_EQ(remaining, "");
  }
}

// ---------------------------------------------------------------------------------------------
// ParseProgramOptions

TEST(ParseProgramOptionsTest, LongOptionsAnywhereAndTheRestAsGiven) {
  // Options stand between, before and after the positionals, and values come both ways: "--backup"
  // takes the next argument, space included, and "--undo=u" carries its own. The second scan
  // depends on the order of what is left.
  const ProgramOptions o =
      ParseProgramOptions({"-r", "--console", "*.txt", "--backup", "b d", "--color=never", "p.txt",
                           "--dry-run", "--diff", "--json", "--undo=u", "-?", "/?"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.frontEnd, FrontEndChoice::kConsole);
  EXPECT_TRUE(o.dryRun && o.diff && o.json);
  EXPECT_FALSE(o.help || o.version);
  EXPECT_EQ(o.backupDir, "b d");
  EXPECT_EQ(o.undoDir, "u");
  EXPECT_EQ(o.color, ColorChoice::kNever);
  // "-?" and "/?" are passed on and do not set `help`: ScanCommandLine is what answers them, by
  // calling its usage operation.
  EXPECT_EQ(o.arguments, (std::vector<std::string>{"-r", "*.txt", "p.txt", "-?", "/?"}));
}

// "--" has to stay in the list, because ScanCommandLine looks for switches again. Were it dropped
// here, the "-r" after it would turn on recursion there instead of being a name.
TEST(ParseProgramOptionsTest, DoubleDashEndsTheOptionsAndStaysForTheScan) {
  const ProgramOptions o = ParseProgramOptions({"--desktop", "--", "--help", "-r", "--bogus"});
  EXPECT_EQ(o.error, "");
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.frontEnd, FrontEndChoice::kDesktop);
  EXPECT_EQ(o.arguments, (std::vector<std::string>{"--", "--help", "-r", "--bogus"}));
}

TEST(ParseProgramOptionsTest, Errors) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // An unknown name is reported without its value, so "--bogus=1" and "--bogus" read the same, and
  // case matters, as "--Help" shows. A value that is absent and one that is empty get different
  // messages: "needs a value" for a bare "--backup", "needs a directory" for "--undo=".
  const Case cases[] = {
      {{"--bogus", "a", "b"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--Help"}, "unknown option '--Help'"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--backup"}, "option '--backup' needs a value"},
      {{"--undo="}, "option '--undo' needs a directory"},
      {{"--color=sometimes"}, "option '--color' takes auto, always or never, not 'sometimes'"},
      {{"--bogus", "--other"}, "unknown option '--bogus'"},  // the first error is the one told
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ParseProgramOptions(c.argv).error, c.error);
  }
  // A single dash, or two dashes alone, are no options.
  EXPECT_EQ(ParseProgramOptions({"-", "--"}).error, "");
}

// The one-letter options as getopt takes them: bundled, with a value glued on or in the next
// argument, an unknown letter named; "--", "-" and a "-0" of its own keep their old meaning.
TEST(ParseProgramOptionsTest, ShortOptions) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> arguments;
    // Zero means that no count was given; "-j" itself takes numbers from 1 on, so the two cannot
    // be confused.
    std::size_t jobs = 0;
    std::vector<std::string> pairFiles = {};
    std::string error = {};
  };
  // Ends the messages for an unknown letter in an argument of several bytes, which may well be a
  // file name such as "-notes.txt". A lone "-x" gets the short message without this hint.
  const std::string afterDashes = "; a name that begins with '-' goes after '--'";
  // A letter that takes a value ends its bundle: in "-rj4" the "4" belongs to j, and in "-rf"
  // nothing follows f, so the next argument "p" is the pair file and "x" stays positional. Plain
  // letters come out one argument each, "-rw" as "-r", "-w", which is the form ScanCommandLine
  // knows. "--pair" takes two strings even when they look like options, so "-x" and "-y" raise no
  // error.
  const Case cases[] = {
      {{"-rw", "x", "p"}, {"-r", "-w", "x", "p"}},
      {{"x", "-ri", "-wi"}, {"x", "-r", "-i", "-w", "-i"}},
      {{"-R?"}, {"-R", "-?"}},
      {{"-j4"}, {}, 4},
      {{"-j", "4", "x"}, {"x"}, 4},
      {{"-rj4", "x"}, {"-r", "x"}, 4},
      {{"-f", "a.txt", "-fb.txt", "--pairs=c", "--pairs", "d"},
       {},
       0,
       {"a.txt", "b.txt", "c", "d"}},
      {{"-rf", "p", "x"}, {"-r", "x"}, 0, {"p"}},
      {{"-f", "-r"}, {}, 0, {"-r"}},  // a value is the next argument, whatever it holds
      {{"--", "-x", "-rw"}, {"--", "-x", "-rw"}},
      {{"-", "p"}, {"-", "p"}},
      {{"-0", "p"}, {"-0", "p"}},
      {{"--pair", "-x", "-y"}, {}},
      {{"-x"}, {}, 0, {}, "unknown option '-x'"},
      {{"x", "-I", "p"}, {}, 0, {}, "unknown option '-I'"},
      {{"-rx"}, {}, 0, {}, "unknown option '-x' in '-rx'" + afterDashes},
      {{"-notes.txt", "p"}, {}, 0, {}, "unknown option '-n' in '-notes.txt'" + afterDashes},
      {{"-\xc3\xa9"}, {}, 0, {}, "unknown option in '-\xc3\xa9'" + afterDashes},
      {{"-r0", "p"},
       {},
       0,
       {},
       "option '-0' goes with --files-from: it says how the list is "
       "separated"},
      {{"-f"}, {}, 0, {}, "option '-f' needs a pair file ('-' for standard input)"},
      {{"--pairs="}, {}, 0, {}, "option '--pairs' needs a pair file ('-' for standard input)"},
      {{"-j"}, {}, 0, {}, "option '-j' needs a number of files"},
      {{"-j4x"}, {}, 0, {}, "option '--jobs' takes a number of files from 1 on, not '4x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ProgramOptions o = ParseProgramOptions(c.argv);
    EXPECT_EQ(o.error, c.error);
    // After an error just the message is compared; the other fields of such a row are
    // placeholders.
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.arguments, c.arguments);
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.pairFiles, c.pairFiles);
  }
  // The bundled 0 is valid here although the list option comes after it, so whether it is an error
  // can be settled only once the whole command line has been read.
  const ProgramOptions listed = ParseProgramOptions({"-r0", "--files-from=l"});
  EXPECT_EQ(listed.error, "");
  EXPECT_TRUE(listed.nullSeparated);
  EXPECT_EQ(listed.arguments, (std::vector<std::string>{"-r"}));
}

// Covers the options that select files. Includes and excludes are kept in two separate lists, each
// in the order given, whichever of the two value forms was used.
TEST(ParseProgramOptionsTest, ChoosingFiles) {
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::vector<std::string> includes, excludes;
    // The name of the list as written; "-" is stored as it stands and not turned into a path.
    std::string filesFrom;
    bool nullSeparated;
    std::vector<std::string> arguments;
    std::string error;
  };
  // What "-0" means depends on the other arguments. With --files-from anywhere, even later as in
  // the second row, it sets `nullSeparated` and leaves the arguments; without it, after "--", or
  // as one of the two strings of --pair, it does not. "--null" has no such older meaning, so on
  // its own it is an error.
  const Case cases[] = {
      {"repeated, both forms, in order",
       {"--include=*.h", "*.c", "--exclude", "node_modules", "--include", "*.cc", "--exclude=b?"},
       {"*.h", "*.cc"},
       {"node_modules", "b?"},
       "",
       false,
       {"*.c"},
       ""},
      {"-0 with a list", {"-0", "--files-from=-", "p.txt"}, {}, {}, "-", true, {"p.txt"}, ""},
      {"--null and -0 alike", {"--files-from", "l", "--null", "p"}, {}, {}, "l", true, {"p"}, ""},
      // Without --files-from, "-0" stays the name it always was.
      {"-0 without a list is a name", {"-0", "p.txt"}, {}, {}, "", false, {"-0", "p.txt"}, ""},
      {"-0 after -- is a name",
       {"--files-from=l", "--", "-0"},
       {},
       {},
       "l",
       false,
       {"--", "-0"},
       ""},
      {"-0 as a --pair string",
       {"--files-from=l", "--pair", "-0", "x"},
       {},
       {},
       "l",
       false,
       {},
       ""},
      // A "-0" that --pair took leaves the arguments after it alone.
      {"-0 as a --pair string, the pair file after it",
       {"--files-from=l", "--pair", "-0", "x", "p.txt"},
       {},
       {},
       "l",
       false,
       {"p.txt"},
       ""},
      {"a pattern with a slash",
       {"--exclude=src/gen"},
       {},
       {},
       "",
       false,
       {},
       "option '--exclude' takes a file-name pattern, matched against names alone, not "
       "'src/gen': leave out the directories"},
      {"an empty pattern",
       {"--include="},
       {},
       {},
       "",
       false,
       {},
       "option '--include' needs a file-name pattern"},
      {"an empty list name",
       {"--files-from="},
       {},
       {},
       "",
       false,
       {},
       "option '--files-from' needs a file ('-' for standard input)"},
      {"--null alone",
       {"--null", "*.c", "p"},
       {},
       {},
       "",
       true,
       {"*.c", "p"},
       "option '--null' goes with --files-from: it says how the list is separated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProgramOptions o = ParseProgramOptions(c.argv);
    EXPECT_EQ(o.error, c.error);
    // In an error row the remaining columns are not compared, so they say nothing about what the
    // parser leaves in those fields.
    if (!c.error.empty()) continue;
    EXPECT_EQ(o.includes, c.includes);
    EXPECT_EQ(o.excludes, c.excludes);
    EXPECT_EQ(o.filesFrom, c.filesFrom);
    EXPECT_EQ(o.nullSeparated, c.nullSeparated);
    EXPECT_EQ(o.arguments, c.arguments);
  }
}

// ---------------------------------------------------------------------------------------------
// ScanCommandLine

struct ScanCase {
  const char* label;
  std::vector<std::string> arguments;
  std::string targetDir;  // "<cwd>" at the front stands for the test's working directory
  std::string targetPattern;
  std::string pairFile;
  bool recurse;
  // Positionals beyond the target and the pair file: they are counted, not stored.
  int surplusArguments;
  // How many times the usage operation is called, once for each argument that asks for it.
  int usageShown;
};

class ScanCommandLineTest : public ::testing::Test {
 protected:
  TempTree tree_;
  // Must stay below `tree_`: members are built in the order they are declared, and this one needs
  // the tree's path. It is also destroyed first, while the directory still exists.
  ScopedCwd cwd_{tree_.path()};
};

TEST_F(ScanCommandLineTest, Table) {
  // Asking CurrentDirectory() keeps the expectations right even where `tree_.path()` spells the
  // same directory differently, for example through a symbolic link.
  const std::string cwd = CurrentDirectory();
  // An argument starting with "/?" shows the usage and is still a positional, since it may be a
  // real path: "/?" splits into directory "/" and pattern "?". "-?" just shows the usage. With a
  // space in front, " /?" is a relative path whose directory is named " ", hence "<cwd>/ " and no
  // usage. Bundles such as "-rx" count as names here, because ParseProgramOptions has already
  // split the real ones.
  const ScanCase cases[] = {
      {"no arguments", {}, "", "", "", false, 0, 0},
      {"target and pair file", {"/d/x.txt", "p.txt"}, "/d", "x.txt", "p.txt", false, 0, 0},
      {"-r before", {"-r", "/d/x.txt", "p.txt"}, "/d", "x.txt", "p.txt", true, 0, 0},
      {"-r between", {"/d/x.txt", "-r", "p.txt"}, "/d", "x.txt", "p.txt", true, 0, 0},
      {"-R after", {"/d/x.txt", "p.txt", "-R"}, "/d", "x.txt", "p.txt", true, 0, 0},
      {"switch given twice", {"-r", "-R", "-r", "/d/x", "p"}, "/d", "x", "p", true, 0, 0},
      {"-r with more letters is positional", {"/d/x", "-rx"}, "/d", "x", "-rx", false, 0, 0},
      {"other switch letter is positional", {"/d/x", "-s"}, "/d", "x", "-s", false, 0, 0},
      {"third positional is counted", {"/d/x", "p", "extra"}, "/d", "x", "p", false, 1, 0},
      {"fourth positional is counted", {"/d/x", "p", "e1", "e2"}, "/d", "x", "p", false, 2, 0},
      // One argument is one token: spaces and quotes inside it are its own bytes.
      {"spaces stay in the argument",
       {"/d/my dir/a b.txt", "my pairs"},
       "/d/my dir",
       "a b.txt",
       "my pairs",
       false,
       0,
       0},
      {"a quote and a space in a directory",
       {"/d/a\" b/x", "p"},
       "/d/a\" b",
       "x",
       "p",
       false,
       0,
       0},
      {"a leading quote is a byte of the name",
       {"*.txt", "\"pairs"},
       "<cwd>",
       "*.txt",
       "\"pairs",
       false,
       0,
       0},
      {"quoted switch is a name", {"\"-r\"", "p"}, "<cwd>", "\"-r\"", "p", false, 0, 0},
      {"empty target", {"", "p.txt"}, "", "", "p.txt", false, 0, 0},
      {"empty pair file", {"/d/x", "", "extra"}, "/d", "x", "", false, 1, 0},
      {"-? shows the usage", {"-?"}, "", "", "", false, 0, 1},
      {"-? each time", {"-?", "/d/x", "-?", "p", "-?"}, "/d", "x", "p", false, 0, 3},
      {"/? alone", {"/?"}, "/", "?", "", false, 0, 1},
      {"/? as the pair file", {"/d/x", "/?"}, "/d", "x", "/?", false, 0, 1},
      {"/? glued to more", {"/?x"}, "/", "?x", "", false, 0, 1},
      {"/? not at the front", {" /?"}, "<cwd>/ ", "?", "", false, 0, 0},
      {"-- makes switches positional", {"--", "-r", "-?"}, "<cwd>", "-r", "-?", false, 0, 0},
      {"-- ends the switches after them", {"-r", "--", "/?", "--"}, "/", "?", "--", true, 0, 0},
      {"dash is the standard input", {"*.txt", "-"}, "<cwd>", "*.txt", "-", false, 0, 0},
      {"bare pattern", {"*.txt", "p"}, "<cwd>", "*.txt", "p", false, 0, 0},
      {"relative path", {"sub/*.c", "p"}, "<cwd>/sub", "*.c", "p", false, 0, 0},
      {"trailing separator", {"/d/sub/", "p"}, "/d", "sub", "p", false, 0, 0},
      {"root", {"/", "p"}, "/", "", "p", false, 0, 0},
      {"backslash is an ordinary byte",
       {"C:\\dir\\x.txt"},
       "<cwd>",
       "C:\\dir\\x.txt",
       "",
       false,
       0,
       0},
      {"pair file is not resolved", {"/d/x", "../p.txt"}, "/d", "x", "../p.txt", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int usage = 0;
    const RunParameters p = ScanCommandLine(c.arguments, [&] { ++usage; });
    std::string expectedDir = c.targetDir;
    // `rfind` with position 0 matches at the front only, and 5 is the length of "<cwd>".
    // "<cwd>/sub" thus becomes the working directory plus "/sub", while "/d" is left alone.
    if (expectedDir.rfind("<cwd>", 0) == 0) expectedDir = cwd + expectedDir.substr(5);
    EXPECT_EQ(p.targetDir, expectedDir);
    EXPECT_EQ(p.targetPattern, c.targetPattern);
    EXPECT_EQ(p.pairFile, c.pairFile);
    EXPECT_EQ(p.recurse, c.recurse);
    EXPECT_EQ(p.surplusArguments, c.surplusArguments);
    EXPECT_EQ(usage, c.usageShown);
  }
}

// The match switches as the program takes them: the long options pass the first scan and are
// taken with -i and -w by the second; "--" still ends them, and other letters stay positional.
TEST_F(ScanCommandLineTest, MatchSwitchesThroughBothScans) {
  struct Case {
    std::vector<std::string> argv;
    bool ignoreCase, word;
    std::string targetPattern, pairFile;
    int surplusArguments;
  };
  // "-ri", "--", "-w", "p" shows both scans at work: the first splits "-ri" and keeps "--", so the
  // second sets `ignoreCase`, takes "-w" as the pattern and "p" as the pair file, and leaves
  // `word` false.
  const Case cases[] = {
      {{"-i", "x", "p"}, true, false, "x", "p", 0},
      {{"x", "-w", "p"}, false, true, "x", "p", 0},
      {{"x", "p", "--ignore-case", "--word"}, true, true, "x", "p", 0},
      {{"-w", "-i", "-r", "x", "p", "-i"}, true, true, "x", "p", 0},
      {{"--", "-i", "-w"}, false, false, "-i", "-w", 0},
      {{"-i", "--", "-w", "p"}, true, false, "-w", "p", 0},
      {{"-iw", "x", "p"}, true, true, "x", "p", 0},
      {{"-ri", "--", "-w", "p"}, true, false, "-w", "p", 0},
      {{"x", "p"}, false, false, "x", "p", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ProgramOptions options = ParseProgramOptions(c.argv);
    EXPECT_EQ(options.error, "");
    // The usage operation may be empty, as no row asks for the usage. Passing `options.arguments`
    // on unchanged is the hand-over that this test is about.
    const RunParameters p = ScanCommandLine(options.arguments, {});
    EXPECT_EQ(p.match.ignoreCase, c.ignoreCase);
    EXPECT_EQ(p.match.word, c.word);
    EXPECT_EQ(p.targetPattern, c.targetPattern);
    EXPECT_EQ(p.pairFile, c.pairFile);
    EXPECT_EQ(p.surplusArguments, c.surplusArguments);
  }
  // A value given to a plain switch is caught in the first scan, although the switch itself takes
  // effect in the second.
  EXPECT_EQ(ParseProgramOptions({"--word=yes"}).error, "option '--word' takes no value");
  EXPECT_EQ(ParseProgramOptions({"--ignore-case=1"}).error,
            "option '--ignore-case' takes no value");
}

// With -f or --pair every positional is a target, each split as the first is; none is the pair
// file and none is surplus.
TEST_F(ScanCommandLineTest, EveryPositionalATarget) {
  const std::string cwd = CurrentDirectory();
  // The first positional fills `targetDir` and `targetPattern`, and the later ones go to
  // `moreTargets`. "-r" is still a switch because it comes before "--", while "-x" after it is a
  // target.
  const RunParameters p = ScanCommandLine({"/d/*.c", "-r", "README.md", "--", "-x", "../up/*.h"},
                                          {}, Positionals::kTargets);
  EXPECT_EQ(p.targetDir, "/d");
  EXPECT_EQ(p.targetPattern, "*.c");
  EXPECT_TRUE(p.recurse);
  EXPECT_EQ(p.pairFile, "");
  EXPECT_EQ(p.surplusArguments, 0);
  // Cutting at the last slash gives what "../" resolves to. For a directory directly below the
  // root this is empty, and adding "/up" still gives the right path.
  const std::string parent = cwd.substr(0, cwd.rfind('/'));
  // Has to be an ASSERT: the lines below index three elements, and a shorter vector would make
  // them read out of bounds.
  ASSERT_EQ(p.moreTargets.size(), 3u);
  EXPECT_EQ(p.moreTargets[0].dir, cwd);
  EXPECT_EQ(p.moreTargets[0].pattern, "README.md");
  EXPECT_EQ(p.moreTargets[1].pattern, "-x");
  EXPECT_EQ(p.moreTargets[2].dir, parent + "/up");
  EXPECT_EQ(p.moreTargets[2].pattern, "*.h");
  // The text as typed is kept beside the resolved directory and pattern, which no longer show that
  // the target was relative.
  EXPECT_EQ(p.moreTargets[2].argument, "../up/*.h");
}

TEST_F(ScanCommandLineTest, ScanGoesOnAfterEachUsageAndKeepsTheTargetAsGiven) {
  std::vector<std::string> events;
  // Three of the five arguments ask for the usage, and none of them ends the scan: "-r" and the
  // target after the first still count, and "/?" also becomes the pair file.
  const RunParameters p =
      ScanCommandLine({"-?", "-r", "/d/x/", "/?", "-?"}, [&] { events.push_back("usage"); });
  EXPECT_EQ(events.size(), 3u);
  EXPECT_TRUE(p.recurse);
  EXPECT_EQ(p.targetDir, "/d");
  EXPECT_EQ(p.targetPattern, "x");
  // Splitting drops the trailing slash from the pattern, so the text as given has to be kept in a
  // field of its own.
  EXPECT_EQ(p.targetArgument, "/d/x/");
  EXPECT_EQ(p.pairFile, "/?");
}

TEST_F(ScanCommandLineTest, EmptyUsageOperationIsNotCalled) {
  // Calling an empty std::function throws std::bad_function_call, so the scan has to test the
  // operation before each use.
  const RunParameters p = ScanCommandLine({"/?", "-?"}, {});
  EXPECT_EQ(p.targetPattern, "?");
}

// ---------------------------------------------------------------------------------------------
// SplitTargetPath

struct SplitCase {
  const char* label;
  std::string currentDir;
  // Input and output at once: SplitTargetPath replaces the target with the pattern, which is
  // compared with the last column.
  std::string target;
  std::string directory;
  std::string pattern;
};

// The path is first made absolute and its steps resolved, and then cut at the last slash. So "."
// becomes "/home/u" and gives "/home" and "u", not an empty name. Everything is done on the text
// alone: names that do not exist and wildcards pass through, and ".." at the root stays there.
TEST(SplitTargetPathTest, ResolvesLexicallyAndSplitsAtTheLastSeparator) {
  const std::string home = "/home/u";
  const SplitCase cases[] = {
      {"bare name", home, "x.txt", "/home/u", "x.txt"},
      {"bare pattern", home, "*.t?t", "/home/u", "*.t?t"},
      {"relative path", home, "sub/x", "/home/u/sub", "x"},
      {"dot step", home, "./x", "/home/u", "x"},
      {"parent step", home, "../x", "/home", "x"},
      {"two parent steps", home, "../../x", "/", "x"},
      {"parent steps above the root", home, "../../../../x", "/", "x"},
      {"parent step in the middle", home, "a/../b", "/home/u", "b"},
      {"dot alone", home, ".", "/home", "u"},
      {"dot dot alone", home, "..", "/", "home"},
      {"three dots is a name", home, "...", "/home/u", "..."},
      {"hidden name", home, ".hidden", "/home/u", ".hidden"},
      {"relative trailing separator", home, "sub/", "/home/u", "sub"},
      {"file in the root", home, "/x.txt", "/", "x.txt"},
      {"root", home, "/", "/", ""},
      {"doubled root", home, "//", "/", ""},
      {"root by parent steps", home, "/a/..", "/", ""},
      {"parent of the root", home, "/..", "/", ""},
      {"repeated separators", home, "/a//b///c", "/a/b", "c"},
      {"trailing separator", home, "/a/b/", "/a", "b"},
      {"trailing separators", home, "/a/b//", "/a", "b"},
      {"dot steps", home, "/a/./b/.", "/a", "b"},
      {"trailing parent step", home, "/a/b/..", "/", "a"},
      {"nonexistent names and wildcards stand", home, "/no/such*/?x", "/no/such*", "?x"},
      {"backslash is an ordinary byte", home, "a\\b\\c", "/home/u", "a\\b\\c"},
      {"space in names", home, "/my dir/a b", "/my dir", "a b"},
      {"current directory is the root", "/", "x", "/", "x"},
      {"current directory with trailing separator", "/home/u/", "x", "/home/u", "x"},
      {"current directory not clean", "/home//u/./v/..", "x", "/home/u", "x"},
      {"absolute target ignores the current directory", "/ignored", "/a/b", "/a", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + Visible(c.target) + " in " + c.currentDir);
    std::string target = c.target;
    std::string directory = "stale";
    SplitTargetPath(target, directory, c.currentDir);
    EXPECT_EQ(directory, c.directory);
    EXPECT_EQ(target, c.pattern);
  }
}

TEST(SplitTargetPathTest, EmptyTargetTouchesNothing) {
  std::string target;
  // An empty target means none was given, so the directory must keep its value. This differs from
  // the target "/", which also ends with an empty pattern but sets the directory to "/".
  std::string directory = "/keep/me";
  SplitTargetPath(target, directory, "/home/u");
  EXPECT_EQ(directory, "/keep/me");
  EXPECT_EQ(target, "");

  SplitTargetPath(target, directory);  // the cwd overload: no current directory needed
  EXPECT_EQ(directory, "/keep/me");
  EXPECT_EQ(target, "");
}

TEST(SplitTargetPathTest, NoLengthLimit) {
  std::string longDir;
  for (int i = 0; i < 400; ++i) longDir += "/abcd";  // 2,000 bytes
  // The "." step makes the long path go through the resolving of steps and not merely through a
  // cut at the last slash, so a fixed-size buffer in either place would show.
  std::string target = longDir + "/./x.txt";
  std::string directory;
  SplitTargetPath(target, directory, "/");
  EXPECT_EQ(directory, longDir);
  EXPECT_EQ(target, "x.txt");
}

TEST(SplitTargetPathTest, CwdOverloadUsesTheWorkingDirectory) {
  TempTree tree;
  tree.MakeDir("sub");
  ScopedCwd cwd(tree / "sub");
  const std::string here = CurrentDirectory();
  std::string target = "../*.txt";
  std::string directory;
  SplitTargetPath(target, directory);
  EXPECT_EQ(directory, here.substr(0, here.rfind('/')));
  EXPECT_EQ(target, "*.txt");
}

// ---------------------------------------------------------------------------------------------
// CurrentDirectory and JoinPath

TEST(CurrentDirectoryTest, IsTheWorkingDirectory) {
  TempTree tree;
  ScopedCwd cwd(tree.path());
  struct stat expected, actual;
  const std::string dir = CurrentDirectory();
  // Device and inode numbers identify the directory itself, so the test holds even when the
  // temporary path has a different spelling from the one returned.
  ASSERT_EQ(stat(".", &expected), 0);
  ASSERT_EQ(stat(dir.c_str(), &actual), 0);
  EXPECT_EQ(actual.st_dev, expected.st_dev);
  EXPECT_EQ(actual.st_ino, expected.st_ino);
  EXPECT_EQ(dir.front(), '/');
}

TEST(CurrentDirectoryTest, LongerThanTheFirstBuffer) {
  TempTree tree;
  // Four names of 200 bytes and three slashes make 803 bytes. Splitting the length over several
  // names keeps each below the usual limit of 255 bytes for one name.
  std::string relative = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                         std::string(200, 'c') + "/" + std::string(200, 'd');
  tree.MakeDir(relative);
  std::string base;
  {
    // The inner block ends this ScopedCwd before the next one begins. `base` is the tree's path as
    // CurrentDirectory() spells it, so the final comparison does not depend on how `tree.path()`
    // is written.
    ScopedCwd cwd(tree.path());
    base = CurrentDirectory();
  }
  ScopedCwd cwd(tree / relative);
  const std::string dir = CurrentDirectory();
  EXPECT_GT(dir.size(), 800u);
  EXPECT_EQ(dir, base + "/" + relative);
}

TEST(CurrentDirectoryTest, RemovedWorkingDirectoryThrows) {
  TempTree tree;
  const std::string gone = tree.MakeDir("gone");
  ScopedCwd cwd(gone);
  // The process is still inside the directory when it is removed, so the working directory has no
  // path left and the system reports ENOENT.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  try {
    CurrentDirectory();
    // Reached only if nothing was thrown; without it the test would pass when the error is
    // missing, since the checks are all in the handler.
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), FileOperation::kCurrentDir);
    EXPECT_EQ(error.systemError(), ENOENT);
    EXPECT_EQ(error.cause(), FileErrorCause::kNotFound);
    EXPECT_STREQ(error.what(), "cannot read the current directory: No such file or directory");
  }
  // A relative target needs the working directory; an absolute one does not.
  std::string target = "x.txt";
  std::string directory;
  EXPECT_THROW(SplitTargetPath(target, directory), FileError);
  // Set anew so that this check does not rest on what the failed call left in `target`.
  target = "/d/x.txt";
  EXPECT_NO_THROW(SplitTargetPath(target, directory));
  EXPECT_EQ(directory, "/d");
  EXPECT_EQ(target, "x.txt");
}

TEST(JoinPathTest, AddsOneSeparator) {
  struct {
    const char* directory;
    const char* name;
    const char* joined;
  } const cases[] = {
      {"/a", "b", "/a/b"},   {"/", "b", "/b"},
      {"/a/", "b", "/a/b"},  {"/a/b", "c.txt", "/a/b/c.txt"},
      {"rel", "x", "rel/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.name);
    EXPECT_EQ(JoinPath(c.directory, c.name), c.joined);
  }
}

// The directory is never empty in these rows: a file in the root gives "/", and a bare name gives
// ".", so the result can be opened as a directory as it is.
TEST(SplitLastComponentTest, DirectoryAndName) {
  struct {
    const char* path;
    const char* directory;
    const char* name;
  } const cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"/c.txt", "/", "c.txt"},
      {"rel/x", "rel", "x"},
      {"x", ".", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = SplitLastComponent(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
  }
}

}  // namespace
}  // namespace mirevo
