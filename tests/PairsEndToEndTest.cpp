// Through the real binary: what the pair file's warnings say and where, --strict, the pairs that
// matched nothing, and pairs given on the command line with --pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::Quote;
using testing::ReadFile;
using testing::Shell;
using testing::ShellResult;
using testing::TempTree;

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  // Lines are returned without their line feed, in the order of the text.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts; end + 1 then lies past the text and ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One pair file with everything expected of it: the warnings it draws and what its pairs do to a
// target despite them.
struct WarningCase {
  const char* name;
  std::string pairFile;
  // One entry per warning, in order: its line and a piece of its text on standard error (as
  // shown there, escaped).
  std::vector<std::pair<int, std::string>> warnings;
  std::string before, after;  // the target, and what the pairs (read as before) make of it
};

// googletest finds this overload by the argument's namespace and prints the row's name with it;
// without it, a failing row would be shown as raw bytes.
void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

// In the first row the quotes stand inside tokens and are ordinary bytes, so the line splits at
// its spaces: title="Old becomes site", and title="New site" is left over. That turns title="Old
// site" into site" site". In the last row the order matters: #define is replaced before the pair
// for # runs, which would otherwise make it "hashdefine".
const std::vector<WarningCase>& WarningCases() {
  static const std::vector<WarningCase> cases = {
      {"quotes inside unquoted strings",
       "colour color\ntitle=\"Old site\" title=\"New site\"\n",
       {{2,
         "'title=\"New site\"' after the replacement is ignored (read: search 'title=\"Old', "
         "replacement 'site\"'); quote a string that holds spaces"}},
       "<a title=\"Old site\"> colour",
       "<a site\" site\"> color"},
      {"a word after a quoted pair",
       "\"grey cat\" gray dog\n",
       {{1, "'dog' after the replacement is ignored"}},
       "a grey cat",
       "a gray"},
      {"a tab as the separator", "x y\r\na\tb\r\n", {{2, "'a\tb' holds a tab"}}, "xa\tb", "y"},
      {"an empty search string",
       "\n\n\"\" x\nq r\n",
       {{3, "the search string is empty"}},
       "q",
       "r"},
      {"a quote never closed",
       "\"grey cat gray dog\n",
       {{1, "the quote that begins '\"grey cat gray dog' is never closed"}},
       "a grey cat gray dog",
       "a "},
      {"a byte-order mark, then a quoted string",
       "\xEF\xBB\xBF\"grey cat\" \"gray dog\"\n",
       {{1, "a UTF-8 byte-order mark at the start of the file is skipped"}},
       "grey cat",
       "gray dog"},
      {"several on one line, and later lines",
       "\"a b\" \"c\" d \"e\n\n^t x y\n",
       {{1, "'d \"e' after the replacement is ignored"}, {3, "'y' after the replacement"}},
       "a b\t",
       "cx"},
      {"control bytes in what was seen are escaped",
       "a b \x1b[31mred\x9b\n",
       {{1, "'\\x1b[31mred\\x9b' after"}},
       "a",
       "b"},
      // The comment of other formats, and a line that deletes a word for want of a replacement.
      {"a comment line and a word alone",
       "# renames\nold.key new.key\nteh\n",
       {{1,
         "'#' is a search string here, not a comment: the line replaces every '#' with "
         "'renames'. A pair file has no comments, so remove the line, or quote the '#' to keep "
         "the pair: \"#\" renames"},
        {3,
         "the line has no replacement, so it deletes every 'teh'; to delete it on purpose, "
         "write the replacement as \"\": teh \"\""}},
       "# Title\n\nold.key: 1  # note teh\n",
       "renames Title\n\nnew.key: 1  renames note \n"},
      {"'#' alone", "  #\n", {{1, "the line deletes every '#'"}}, "a#b", "ab"},
      {"a quoted string alone", "\"a b\"\n", {{1, "to delete it on purpose"}}, "a b!", "!"},
      // Nothing here is a mistake the format invites: no warning.
      {"deliberate forms",
       "\"a\tb\" \"\"\n^t \" \"\nsay\"hi x\n   \n#define DEFINE\n\"#\" hash\nteh \"\"\n",
       {},
       "a\tbsay\"hi\t#teh #define",
       "x hash DEFINE"},
  };
  return cases;
}

class PairFileWarnings : public ::testing::TestWithParam<WarningCase> {};

// Starts with the commands that must leave the target alone and ends with the one that rewrites
// it, because all of them share one file.
TEST_P(PairFileWarnings, AreNamedWithTheirLinesAndStrictRefusesThem) {
  const WarningCase& c = GetParam();
  TempTree tree;
  // One level below the root of the tree, so that ../b, the backup directory used further down,
  // still lies inside the tree.
  const std::string dir = tree.MakeDir("w");
  tree.Write("w/p.txt", c.pairFile);
  const std::string target = tree.Write("w/t.txt", c.before);

  const ShellResult dry = Shell(dir, "mirevo --dry-run t.txt p.txt");
  EXPECT_EQ(dry.status, 0) << dry.err;
  // The file name in the prefix keeps out other messages on standard error, such as the report of
  // pairs that matched nothing, which begins with "mirevo: warning:".
  const std::vector<std::string> shown = LinesStartingWith(dry.err, "mirevo: p.txt:");
  // Stops on a wrong count, since the loop indexes both vectors with the same i.
  ASSERT_EQ(shown.size(), c.warnings.size()) << dry.err;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string head = "mirevo: p.txt:" + std::to_string(c.warnings[i].first) + ": warning: ";
    EXPECT_TRUE(shown[i].starts_with(head)) << shown[i];
    EXPECT_NE(shown[i].find(c.warnings[i].second), std::string::npos) << shown[i];
  }
  // The row with a raw escape byte may show it only as the four characters \x1b, so a pair file
  // cannot send control sequences to the terminal.
  EXPECT_EQ(dry.err.find('\x1b'), std::string::npos) << dry.err;

  // JSON: the warnings first, each with its line, then the file records.
  const ShellResult json = Shell(dir, "mirevo --json --dry-run t.txt p.txt");
  EXPECT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> records = LinesStartingWith(json.out, "{");
  // Checked before records is indexed: the warnings take the first places, and the record right
  // after them is read below.
  ASSERT_GE(records.size(), c.warnings.size() + 2) << json.out;
  for (std::size_t i = 0; i < c.warnings.size(); ++i) {
    // Compares only the start of the record, up to where the text begins; the wording was checked
    // on the plain output above.
    EXPECT_TRUE(records[i].starts_with(
        "{\"warning\":{\"line\":" + std::to_string(c.warnings[i].first) + ",\"text\":\""))
        << records[i];
  }
  EXPECT_TRUE(records[c.warnings.size()].starts_with("{\"path\":")) << json.out;

  // --strict: refused before anything is touched, and only where there was a warning.
  struct stat before {};
  // Taken just before the refused run. A file replaced by a new one would show another inode, and
  // one written in place another modification time, even if the content came out the same.
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const ShellResult strict = Shell(dir, "mirevo --strict --backup=../b t.txt p.txt");
  // A row without warnings is not refused, so this run already rewrites its target.
  if (c.warnings.empty()) {
    EXPECT_EQ(strict.status, 0) << strict.err;
  } else {
    EXPECT_EQ(strict.status, 2) << strict.err;
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    // Looks for the last warning rather than the first, so a refusal that listed only one would
    // fail in the rows that have two.
    EXPECT_NE(strict.err.find("p.txt:" + std::to_string(c.warnings.back().first) + ": warning"),
              std::string::npos)
        << strict.err;
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The refusal has to come before the backup directory is even created.
    EXPECT_FALSE(testing::PathExists(tree / "b"));
    EXPECT_EQ(ReadFile(target), c.before);
  }

  // Without --strict the run goes on with the pairs read as they always were.
  const ShellResult run = Shell(dir, "mirevo t.txt p.txt");
  EXPECT_EQ(run.status, 0) << run.err;
  // For a row without warnings the strict run has already made c.after, so this run goes over its
  // own result. The after text of such a row must therefore hold none of its search strings.
  EXPECT_EQ(ReadFile(target), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairFileWarnings, ::testing::ValuesIn(WarningCases()),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             // Test names may hold only letters, digits and underscores: "a quote
                             // never closed" becomes a_quote_never_closed. Two rows must not end
                             // up with the same name, as googletest rejects duplicates. The cast
                             // is needed because isalnum is undefined for negative values.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(PairsEndToEndTest, ThePairsThatMatchedNothingAreNamedAtTheEnd) {
  TempTree tree;
  const std::string dir = tree.MakeDir("w");
  tree.Write("w/p.txt", "cat dog\nnowhere x\n");
  tree.Write("w/a.txt", "cat");
  tree.Write("w/b.txt", "cow");
  // Pairs are numbered through both sources, the file's first: cat is 1, nowhere 2, cow 3 and also
  // nowhere 4. cat occurs only in a.txt and cow only in b.txt, and one match in any file is enough
  // to keep a pair off the list.
  const std::string pairs = "-f p.txt --pair cow ox --pair 'also nowhere' y";
  // The empty mode is the real run and must come last, since the other two need the files as they
  // were written.
  for (const char* mode : {"--dry-run", "--diff", ""}) {
    SCOPED_TRACE(mode);
    // The pattern is quoted for the shell, so the binary expands it. It fits p.txt as well, which
    // contains "nowhere"; pair 2 can be reported only if the pair file is not treated as a target.
    const ShellResult r = Shell(dir, std::string("mirevo ") + mode + " '*.txt' " + pairs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mirevo: warning: 2 of 4 pairs matched nothing in any file:\n"
                         "  pair 2: 'nowhere'\n"
                         "  pair 4: 'also nowhere'\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(ReadFile(tree / "w/a.txt"), "dog");
  EXPECT_EQ(ReadFile(tree / "w/b.txt"), "ox");
  const ShellResult json = Shell(dir, "mirevo --json --dry-run '*.txt' " + pairs);
  // By now the files hold dog and ox, so none of the four pairs matches any more. JSON counts the
  // pairs from 0, while the text above counts them from 1.
  EXPECT_NE(json.out.find(",\"total\":0,\"unmatched\":[0,1,2,3],"), std::string::npos) << json.out;
  // Every pair matched: nothing more is said.
  const ShellResult all = Shell(dir, "mirevo --dry-run '*.txt' --pair dog d --pair ox o");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
}

// One command line: its --pair strings, a pair file if there is one, and the target before and
// after.
struct CommandLinePairCase {
  const char* name;
  std::vector<std::string> pairs;  // search, replacement, search, replacement...
  std::string pairFile;            // empty: none given
  std::string before, after;
};

TEST(PairsEndToEndTest, PairsOnTheCommandLineAreTakenAsGivenAfterThePairFile) {
  // Strings from --pair are used byte for byte: quotes are not stripped, and ^n is a caret and an
  // n, where a pair file would read a line feed. Pairs run one after another over the result so
  // far: with cat to dog and then dog to bird, "cat dog" becomes "dog dog" and then "bird bird".
  // In the last row the file's dog to bird runs first, so the dog made from cat stays.
  const std::vector<CommandLinePairCase> cases = {
      {"spaces",
       {"grey cat", "gray dog"},
       "",
       "a grey  cat, a grey cat",
       "a grey  cat, a gray dog"},
      {"quotes and spaces",
       {"title=\"Old site\"", "title=\"New site\""},
       "",
       "<a title=\"Old site\">",
       "<a title=\"New site\">"},
      {"a leading quote", {"\"q\"", "'q'"}, "", "say \"q\" q", "say 'q' q"},
      {"carets stay carets", {"^n", "^^t"}, "", "a^n\n", "a^^t\n"},
      {"an empty replacement deletes", {"DEBUG ", ""}, "", "DEBUG x DEBUG y", "x y"},
      {"a dash and -- are strings", {"-r", "--", "--", "-?"}, "", "a-r b", "a-? b"},
      {"in the order given", {"cat", "dog", "dog", "bird"}, "", "cat dog", "bird bird"},
      {"after the pair file's pairs", {"dog", "bird"}, "cat dog\n", "cat", "bird"},
      {"the pair file's pairs first", {"cat", "dog"}, "dog bird\n", "cat dog", "dog bird"},
  };
  for (const CommandLinePairCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string dir = tree.MakeDir("w");
    const std::string target = tree.Write("w/sub/t.txt", c.before);
    std::string command = "mirevo";
    // Takes the strings two at a time; the bound leaves out a last one without a partner.
    for (std::size_t i = 0; i + 1 < c.pairs.size(); i += 2) {
      // Quoting hands each string to the binary as one argument, including an empty one and those
      // with spaces or quotes.
      command += " --pair " + Quote(c.pairs[i]) + " " + Quote(c.pairs[i + 1]);
    }
    command += " 'sub/*.txt'";
    // -f comes after the --pair options here, yet the file's pairs are still expected to run
    // first.
    if (!c.pairFile.empty()) command += " -f " + Quote(tree.Write("w/p.txt", c.pairFile));
    const ShellResult r = Shell(dir, command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(target), c.after);
  }
}

TEST(PairsEndToEndTest, PairOptionsThatCannotBeUsedTouchNothing) {
  TempTree tree;
  const std::string dir = tree.MakeDir("w");
  const std::string target = tree.Write("w/t.txt", "a b");
  // Its pair would turn "a b" into "x b", so a run that went ahead by mistake would show in the
  // target.
  tree.Write("w/p.txt", "a x\n");
  // Each row holds the arguments and a piece of the message they must draw. The row with t.txt and
  // p.txt after --pair is refused because p.txt could be meant as a pair file or as a second
  // target, and guessing wrong would rewrite it.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"t.txt p.txt --pair a", "option '--pair' needs two arguments"},
      {"t.txt --pair", "option '--pair' needs two arguments"},
      {"--pair=a b t.txt", "option '--pair' takes no '='"},
      {"--pair '' b t.txt", "a search string that is not empty"},
      // With --pair the pair file may be left out, but one that is named must exist.
      {"--pair a b -f missing.txt t.txt", "the pair file 'missing.txt' cannot be opened"},
      {"--pair a b -f missing.txt t.txt p.txt",
       "the pair file 'missing.txt' does not exist or cannot be read"},
      // Before -f, the second of two arguments was the pair file; now it would be a target.
      {"--pair a b t.txt p.txt",
       "with --pair, t.txt p.txt can be read two ways, so nothing was done; say which:\n"
       "  a target and its pair file (as it used to be read):  mirevo --pair ... -f p.txt t.txt\n"
       "  two targets, without a pair file:                    mirevo --pair ... -f /dev/null "
       "t.txt p.txt\n"},
      {"--pair a b", "no target file(s) given, and there is no terminal"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const ShellResult r = Shell(dir, "mirevo " + arguments);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The general complaint must not appear beside the specific one, as --pair makes a pair file
    // optional.
    EXPECT_EQ(r.err.find("no pair file given"), std::string::npos) << r.err;
    // Checked after every command, since all rows share this one target.
    EXPECT_EQ(ReadFile(target), "a b");
  }
}

}  // namespace
}  // namespace mirevo
