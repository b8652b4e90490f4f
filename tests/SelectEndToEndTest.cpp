// Through the real binary: which files a run takes with --include, --exclude and --files-from,
// names with spaces, line feeds, a leading dash and bytes that are not UTF-8 included; what it
// says about the names it refuses; and that the preview, report, backup and undo cover the whole
// of such a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::Shell;
using testing::ShellResult;
using testing::TempTree;

// Every regular file of the fixture below "w", each holding "foo\n" before a run.
const std::vector<std::string>& FixtureFiles() {
  // Built on the first call and shared afterwards. The names include a leading dash that could
  // pass for an option, a line feed that breaks lists of lines, and the bytes ff and fe, which do
  // not occur in UTF-8.
  static const std::vector<std::string> files = {
      "a b.c", "new\nline.c",      "-dash.c", "\xff\xfe.c",  "plain.h",
      "x.txt", "node_modules/m.c", "sub/s.c", "sub/-deep.h",
  };
  return files;
}

// The fixture: FixtureFiles(), a link "link.c" to x.txt, a link "lnkdir" to sub, a directory
// "dir.c" and the pair file "p.txt" ("foo bar"). Returns the directory "w".
std::string MakeFixture(const TempTree& tree) {
  std::string dir = tree.MakeDir("w");
  for (const std::string& name : FixtureFiles()) tree.Write("w/" + name, "foo\n");
  // The pair file lies among the targets and contains the search text itself, so a run that took
  // it would show.
  tree.Write("w/p.txt", "foo bar\n");
  // Fits the pattern *.c although it is a directory, so it tells a check of the type from a check
  // of the name.
  tree.MakeDir("w/dir.c");
  // Link targets are relative to the directory the link is in, so x.txt means the one in w.
  EXPECT_EQ(symlink("x.txt", (dir + "/link.c").c_str()), 0);
  EXPECT_EQ(symlink("sub", (dir + "/lnkdir").c_str()), 0);
  return dir;
}

struct SelectCase {
  const char* name;
  std::string list;       // written to "../list" beside "w"; empty: none
  std::string arguments;  // after "mirevo"
  // In the table 0 goes with runs that rewrote files, 1 with runs that found nothing to rewrite or
  // could not use the list, and 2 with arguments or a pair file that were refused.
  int status;
  std::vector<std::string> changed;   // the files of FixtureFiles() the run rewrites
  std::vector<std::string> errParts;  // pieces of standard error, as shown (escaped)
};

// GoogleTest finds this function through the namespace of its argument and prints the case by
// name. Without it, a failure would show the bytes of the struct.
void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.name; }

// The longest list holds 12 names. Five are refused with a reason, p.txt is turned down as the
// pair file, and "./a b.c" is "a b.c" a second time, which leaves the five files expected to
// change.
const std::vector<SelectCase>& SelectCases() {
  using namespace std::string_literals;
  // Lists with NUL bytes need the s suffix, which keeps their full length: "a b.c\0-dash.c\0"s has
  // 14 bytes, while a string made from the plain literal would end after the first 5. With a list,
  // the include patterns narrow it: in the filtered case x.txt fits neither of them, and excluding
  // sub takes out both names below that directory.
  static const std::vector<SelectCase> cases = {
      {"include adds a pattern",
       "",
       "'*.c' --include='*.h' p.txt",
       0,
       {"a b.c", "new\nline.c", "-dash.c", "\xff\xfe.c", "plain.h"},
       {}},
      {"include below, exclude a directory and a name",
       "",
       "-r --exclude=node_modules --exclude='-*' --include='*.h' '*.c' p.txt",
       0,
       {"a b.c", "new\nline.c", "\xff\xfe.c", "plain.h", "sub/s.c"},
       {}},
      {"exclude that takes every name",
       "",
       "--exclude='*' '*.c' p.txt",
       1,
       {},
       {"mirevo: no file matches '*.c' in "}},
      {"a NUL-separated list on standard input, every odd name",
       "a b.c\0new\nline.c\0-dash.c\0\xff\xfe.c\0link.c\0p.txt\0dir.c\0missing.c\0"
       "lnkdir/s.c\0./a b.c\0\xff-gone\0sub/-deep.h\0"s,
       "--files-from=- -0 p.txt < ../list",
       0,
       {"a b.c", "new\nline.c", "-dash.c", "\xff\xfe.c", "sub/-deep.h"},
       {"mirevo: the pair file 'p.txt' ",
        "mirevo: warning: 5 listed names are not rewritten:\n"
        "  'link.c': it is a symbolic link, which mirevo neither follows nor rewrites\n"
        "  'dir.c': it is a directory\n"
        "  'missing.c': no such file\n"
        "  'lnkdir/s.c': 'lnkdir' on its way is a symbolic link, and listed names are "
        "followed through no link\n"
        "  '\\xff-gone': no such file\n"}},
      {"a list of lines in a file, with --pair and no pair file",
       "\na b.c\n\n./-dash.c\nsub/s.c\n",
       "--files-from=../list --pair foo bar",
       0,
       {"a b.c", "-dash.c", "sub/s.c"},
       {}},
      {"a list filtered by include and exclude",
       "plain.h\0sub/-deep.h\0sub/s.c\0node_modules/m.c\0x.txt\0"s,
       "--files-from=../list --null --include='*.h' --include='*.c' --exclude=sub p.txt",
       0,
       {"plain.h", "node_modules/m.c"},
       {}},
      {"a list without -0 that holds NUL bytes",
       "a b.c\0-dash.c\0"s,
       "--files-from=- p.txt < ../list",
       1,
       {},
       {"give -0"}},
      {"a list of names none of which is a file",
       "missing\ndir.c\n",
       "--files-from=../list p.txt",
       1,
       {},
       {"no file to rewrite among the 2 names listed"}},
      {"braces",
       "",
       "'*.{c,h}' p.txt",
       1,
       {},
       {"no file matches '*.{c,h}' in ",
        "'*.{c,h}' matched no file: a pattern knows only '*' and '?', so '{' is an ordinary "
        "character in it; give one pattern each, for example '*.c' as the target's pattern and "
        "--include='*.h'"}},
      {"brackets in an include that takes nothing beside a target that does",
       "",
       "'*.txt' --include='*.[ch]' p.txt",
       0,
       {"x.txt"},
       {"'*.[ch]' matched no file: a pattern knows only '*' and '?', so '[' is an ordinary "
        "character in it; give one pattern each, for example --include='*.c' --include='*.h'"}},
      {"a target beside a list",
       "a b.c\n",
       "--files-from=../list '*.c' p.txt",
       2,
       {},
       {"with --files-from the list names the files"}},
      {"the list and the pairs both from standard input",
       "a b.c\n",
       "--files-from=- - < ../list",
       2,
       {},
       {"cannot both be read from standard input"}},
      {"no pair file with a list",
       "a b.c\n",
       "--files-from=../list",
       2,
       {},
       {"give the pair file (or --pair)"}},
      {"a pair file that is missing, with a list",
       "a b.c\n",
       "--files-from=../list nope.txt",
       2,
       {},
       {"the pair file 'nope.txt' does not exist or cannot be read"}},
      {"a missing list", "", "--files-from=../nolist p.txt", 1, {}, {"../nolist"}},
      {"a list on the desktop",
       "a b.c\n",
       "--desktop --files-from=../list p.txt",
       2,
       {},
       {"--files-from works on the terminal only"}},
  };
  return cases;
}

class SelectEndToEnd : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectEndToEnd, TakesTheFilesMeantAndNamesTheRest) {
  const SelectCase& c = GetParam();
  // A tree for each case, so no case sees what another one rewrote.
  TempTree tree;
  const std::string dir = MakeFixture(tree);
  // Written beside w and not in it, so that the list is not among the files a pattern could match.
  // The command runs in w and reaches it as ../list.
  if (!c.list.empty()) tree.Write("list", c.list);
  const ShellResult r = Shell(dir, "mirevo " + c.arguments);
  EXPECT_EQ(r.status, c.status) << r.err;
  // Pieces are looked for instead of the whole text, because some messages name the temporary
  // directory, which differs from run to run.
  for (const std::string& part : c.errParts) {
    EXPECT_NE(r.err.find(part), std::string::npos) << "missing: " << part << "\nin: " << r.err;
  }
  // Messages repeat names and patterns from the command line and the list, so no raw escape byte
  // may reach the terminal in any case.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  for (const std::string& name : FixtureFiles()) {
    // Goes through the whole fixture and not just the expected files, so a file rewritten by
    // mistake fails the case as surely as one left out.
    const bool changed = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
    EXPECT_EQ(ReadFile(tree / ("w/" + name)), changed ? "bar\n" : "foo\n") << name;
  }
  // The target '*.txt' and one of the lists do take in this name. Rewritten, it would read "bar
  // bar".
  EXPECT_EQ(ReadFile(tree / "w/p.txt"), "foo bar\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectEndToEnd, ::testing::ValuesIn(SelectCases()),
                         [](const ::testing::TestParamInfo<SelectCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and wants them unique, so two cases must not differ in punctuation
                             // alone. The cast is needed because isalnum is undefined for negative
                             // values: "list, every" becomes list__every.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

// Listed names follow the one rule for names: "path" absolute in JSON, and the name shown
// relative to the working directory only below it, however the list spells it.
TEST(SelectEndToEndTest, ListedNamesAreShownAsWalkedOnesAre) {
  TempTree tree;
  const std::string dir = tree.MakeDir("w");
  tree.Write("w/x.txt", "foo\n");
  tree.Write("w/sub/s.c", "foo\n");
  tree.Write("out/o.txt", "foo\n");
  tree.Write("w/p.txt", "foo bar\n");
  // Four spellings: a plain name, a detour through sub and back, a file outside w, and a name
  // outside w that does not exist.
  tree.Write("list", "x.txt\n./sub/../sub/s.c\n../out/o.txt\n../out/missing.txt\n");
  const std::string outside = tree / "out/o.txt";
  const ShellResult dry = Shell(dir, "mirevo --dry-run --files-from=../list p.txt");
  // Position 0 means that the output opens with the first name of the list. The later names are
  // searched for with a line feed in front, so they must start a line too.
  EXPECT_EQ(dry.out.find("x.txt: 1 replacement"), 0u) << dry.out;
  EXPECT_NE(dry.out.find("\nsub/s.c: 1 replacement"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\n" + outside + ": 1 replacement"), std::string::npos) << dry.out;
  // Neither the detour nor the way out of w may show as the list spelled it, so the names must
  // have been resolved before they were printed.
  EXPECT_EQ(dry.out.find(".."), std::string::npos) << dry.out;
  const ShellResult json = Shell(dir, "mirevo --json --files-from=../list p.txt");
  EXPECT_EQ(json.status, 0) << json.err;
  // Each entry is an absolute path and the name to display. For the file outside w the two are the
  // same.
  for (const auto& [path, shown] :
       {std::pair{tree / "w/x.txt", std::string("x.txt")},
        std::pair{tree / "w/sub/s.c", std::string("sub/s.c")}, std::pair{outside, outside}}) {
    EXPECT_NE(json.out.find("{\"path\":\"" + path +
                            "\",\"replacements\":[1],\"changed\":true,"
                            "\"display\":\"" +
                            shown + "\"}"),
              std::string::npos)
        << path << "\n"
        << json.out;
  }
  // A name outside w is reported by its full path also when it is refused, and the refusal leaves
  // the exit status at 0.
  EXPECT_NE(json.err.find("'" + (tree / "out/missing.txt") + "': no such file"), std::string::npos)
      << json.err;
  EXPECT_EQ(json.err.find(".."), std::string::npos) << json.err;
}

// One run over files of several patterns, or of a list: the dry run, the diff, the JSON report,
// the backup and the undo each cover every file of it.
TEST(SelectEndToEndTest, PreviewReportBackupAndUndoCoverTheWholeRun) {
  struct Case {
    const char* name;
    std::string choice;  // the files, as the command line chooses them
  };
  const Case cases[] = {
      {"include", "-r --include='*.h' --exclude=node_modules '*.c'"},
      {"list", "--files-from=../list -0"},
  };
  // The files written in one loop below. With sub/s.c, which is added by hand, they make up the
  // five that both ways of choosing must arrive at.
  const std::vector<std::string> chosen = {"a b.c", "-dash.c", "plain.h", "sub/-deep.h"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string dir = tree.MakeDir("w");
    for (const std::string& name : chosen) tree.Write("w/" + name, "foo\n");
    tree.Write("w/sub/s.c", "foo\n");
    // Left out by --exclude in the first case and by not being listed in the second.
    tree.Write("w/node_modules/m.c", "foo\n");
    tree.Write("w/p.txt", "foo bar\n");
    std::string list;
    // Adding the character '\0' appends one NUL byte. Adding the literal "\0" would append
    // nothing, since it counts as an empty string.
    for (const std::string& name : chosen) list += name + '\0';
    list += "sub/s.c";
    list += '\0';
    tree.Write("list", list);
    const std::vector<std::string> all = {"a b.c", "-dash.c", "plain.h", "sub/-deep.h", "sub/s.c"};

    const ShellResult dry = Shell(dir, "mirevo --dry-run " + c.choice + " p.txt");
    EXPECT_EQ(dry.status, 0) << dry.err;
    // One "foo" in each of five files. The files stay as they are, which the steps below depend
    // on.
    EXPECT_NE(dry.out.find("5 replacements would be made in 5 files"), std::string::npos)
        << dry.out;

    const ShellResult json = Shell(dir, "mirevo --json --dry-run " + c.choice + " p.txt");
    EXPECT_EQ(json.status, 0) << json.err;
    for (const std::string& name : all) {
      // The path in the report is absolute, so the search looks for its end, followed by the count
      // for the single pair.
      EXPECT_NE(json.out.find(name + "\",\"replacements\":[1]"), std::string::npos) << name << "\n"
                                                                                    << json.out;
    }

    // The diff, applied to a copy, gives every file what the run gives it.
    const ShellResult diff = Shell(dir, "mirevo --diff " + c.choice + " p.txt > ../d.patch");
    EXPECT_EQ(diff.status, 0) << diff.err;
    // The copy is made after the diff run and must still hold the old content for the patch to
    // apply. The option -p1 strips the a/ and b/ in front of the names, and the patch lies outside
    // w, so it is not copied along.
    const ShellResult copy =
        Shell(tree.path(), "cp -r w copy && cd copy && patch -s -p1 < ../d.patch");
    EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
    for (const std::string& name : all)
      EXPECT_EQ(ReadFile(tree / ("copy/" + name)), "bar\n") << name;

    const ShellResult run = Shell(dir, "mirevo --backup=../bk " + c.choice + " p.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    // This is the first run that may write, so "bar" here comes from it and not from one of the
    // previews.
    for (const std::string& name : all) EXPECT_EQ(ReadFile(tree / ("w/" + name)), "bar\n") << name;
    EXPECT_EQ(ReadFile(tree / "w/node_modules/m.c"), "foo\n");

    // Gets the backup directory and nothing else, neither the pair file nor the choice of files,
    // so what it restores has to come from what the run stored there.
    const ShellResult undo = Shell(dir, "mirevo --undo=../bk");
    EXPECT_EQ(undo.status, 0) << undo.err;
    // Back to the content from before the run, for the files in subdirectories and the one with
    // the leading dash too.
    for (const std::string& name : all) EXPECT_EQ(ReadFile(tree / ("w/" + name)), "foo\n") << name;
  }
}

}  // namespace
}  // namespace mirevo
