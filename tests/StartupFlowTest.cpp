/*
 * Drives the start-up decisions of CReplaceApp from argument list to exit status, with a scripted
 * front end in place of a user. Each test writes its files into a temporary tree, queues the
 * answers it needs, calls InitInstance and compares the recorded calls with an exact, ordered list
 * of strings. The working directory is the tree itself, so relative names in the arguments resolve
 * there. Since the recorder and its queues outlive a single start, a test that starts the
 * application several times clears the calls in between. The last test checks FileExists alone,
 * without the fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "app/PairFileOpen.h"
#include "app/ReplaceApp.h"
#include "core/setup/CommandLine.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ScopedCwd;
using testing::TempTree;

// A front end whose answers are scripted and whose calls are recorded in order.
class FakeFrontEnd : public FrontEnd {
 public:
  // The values count only when the result is kOk; for other results AskParameters leaves the
  // caller's parameters as they were.
  struct Answer {
    AskResult result;
    RunParameters values;
  };

  void ShowUsage() override { calls.push_back("usage"); }
  void ShowParameterMessage(const std::string& /*pairFile*/) override {
    calls.push_back("parameter message");
  }
  void ShowRefusal(const std::string& message) override { calls.push_back("refusal " + message); }
  AskResult AskParameters(RunParameters& parameters, PairList& /*givenPairs*/) override {
    // Recorded before an answer is taken, so the entry shows what the dialog would be filled with,
    // not what the user typed. Typed values appear in the next entry, be it a run or another ask.
    calls.push_back("ask dir=" + parameters.targetDir + " pattern=" + parameters.targetPattern +
                    " pairs=" + parameters.pairFile + (parameters.recurse ? " -r" : ""));
    // A used-up script means Cancel, so a test that queues too few answers ends instead of asking
    // for ever.
    if (answers.empty()) return AskResult::kCancel;
    Answer answer = answers.front();
    answers.pop_front();
    if (answer.result == AskResult::kOk) parameters = answer.values;
    return answer.result;
  }
  void ShowPairFileWarnings(const RunParameters& /*parameters*/,
                            const std::vector<PairFileWarning>& warnings) override {
    calls.push_back("warnings " + std::to_string(warnings.size()));
  }
  bool ConfirmWarnedRun(const std::string& warned) override {
    calls.push_back("confirm " + warned);
    return confirm;
  }
  ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) override {
    // Only the number of pairs is recorded, which is enough to tell whether the pair files were
    // loaded and combined.
    calls.push_back("run dir=" + parameters.targetDir + " pattern=" + parameters.targetPattern +
                    " pairs=" + std::to_string(pairs.size()) + (parameters.recurse ? " -r" : ""));
    if (runStatuses.empty()) return ExitStatus::kSuccess;
    const ExitStatus status = runStatuses.front();
    runStatuses.pop_front();
    return status;
  }
  bool BackToParameters() override {
    // Without a scripted reply nothing is recorded, so tests that don't care about going back need
    // no "end" in their expected calls.
    if (backs.empty()) return false;
    const bool back = backs.front();
    backs.pop_front();
    calls.push_back(back ? "back" : "end");
    return back;
  }

  std::deque<Answer> answers;
  // What each run returns, and whether the user then goes back to the dialog; empty: kSuccess,
  // and no.
  std::deque<ExitStatus> runStatuses;
  std::deque<bool> backs;
  std::vector<std::string> calls;
  // By default a run with warnings is declined; a test must set this to let it go ahead.
  bool confirm = false;
};

class StartupFlowTest : public ::testing::Test {
 protected:
  TempTree tree;
  // Members are initialised in declaration order: the tree must exist before its path is entered,
  // and the current directory is read only after that. Reordering these three would break the
  // expected paths.
  ScopedCwd cwd{tree.path()};
  const std::string here = CurrentDirectory();
  FakeFrontEnd ui;

  ExitStatus Start(const std::vector<std::string>& arguments) {
    // Each start gets a fresh application but the same front end, so answers left over from one
    // start would be served to the next.
    return CReplaceApp(ui).InitInstance(arguments);
  }
  static FakeFrontEnd::Answer Ok(std::string dir, std::string pattern, std::string pairs) {
    RunParameters values;
    values.targetDir = std::move(dir);
    values.targetPattern = std::move(pattern);
    values.pairFile = std::move(pairs);
    // The recurse flag is not set here, so an answer built this way replaces an earlier -r with
    // the default.
    return {AskResult::kOk, values};
  }
};

using Calls = std::vector<std::string>;

// A pair file that gave warnings: they are shown, and the run goes ahead only once the front end
// confirms it, or --yes did; --strict refuses before anything is asked. Every pair file's warnings
// count, and each is named by its own file.
TEST_F(StartupFlowTest, WarningsAreShownAndTheRunWaitsForAConfirmation) {
  tree.Write("t.txt", "teh");
  tree.Write("p.txt", "# renames\nteh the\n");
  tree.Write("q.txt", "teh\n");
  // Three pairs in all: p.txt gives two, since its "# renames" line is read as a pair too, and
  // q.txt gives one from a lone "teh".
  const std::string run = "run dir=" + here + " pattern=t.txt pairs=3";
  // Declining the confirmation still ends in kSuccess; the missing "run" entry is what shows that
  // nothing was started.
  EXPECT_EQ(Start({"t.txt", "p.txt"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"warnings 1", "confirm p.txt gave 1 warning"}));

  ui.calls.clear();
  ui.confirm = true;
  StartOptions named;
  named.pairFiles = {"p.txt", "q.txt"};
  EXPECT_EQ(CReplaceApp(ui, named).InitInstance({"t.txt"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"warnings 2", "confirm p.txt and q.txt gave 2 warnings", run}));

  ui.calls.clear();
  StartOptions yes = named;
  yes.yes = true;
  EXPECT_EQ(CReplaceApp(ui, yes).InitInstance({"t.txt"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"warnings 2", run}));

  ui.calls.clear();
  StartOptions strict = named;
  strict.strict = true;
  EXPECT_EQ(CReplaceApp(ui, strict).InitInstance({"t.txt"}), ExitStatus::kUsage);
  // The refusal is the sole call: with --strict neither the warnings nor the confirmation reach
  // the front end separately.
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_TRUE(ui.calls[0].starts_with(
      "refusal p.txt and q.txt gave 2 warnings and --strict is given; no file was touched:\n"
      "  p.txt:1: warning: '#' is a search string here"))
      << ui.calls[0];
}

TEST_F(StartupFlowTest, NoArgumentsShowsTheMessageThenAsksFromTheCurrentDirectory) {
  // No answer is queued, so the dialog is cancelled, and Cancel counts as success.
  EXPECT_EQ(Start({}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"parameter message", "ask dir=" + here + " pattern= pairs="}));
}

TEST_F(StartupFlowTest, MissingPairFileKeepsTheResolvedTarget) {
  tree.MakeDir("sub");
  // The target is split into directory and pattern before the pair file is found missing, so the
  // dialog starts from "/sub" and "*.txt" instead of the raw argument.
  Start({"sub/*.txt", "nope.txt", "-r"});
  EXPECT_EQ(ui.calls, (Calls{"parameter message",
                             "ask dir=" + here + "/sub pattern=*.txt pairs=nope.txt -r"}));
}

TEST_F(StartupFlowTest, ExistingPairFileWithoutTargetAsksWithoutMessage) {
  tree.Write("pairs.txt", "a b\n");
  Start({"", "pairs.txt"});
  EXPECT_EQ(ui.calls, (Calls{"ask dir=" + here + " pattern= pairs=pairs.txt"}));
}

TEST_F(StartupFlowTest, RootTargetGetsTheCurrentDirectoryBeforeAsking) {
  tree.Write("pairs.txt", "a b\n");
  Start({"/", "pairs.txt"});
  EXPECT_EQ(ui.calls, (Calls{"ask dir=" + here + " pattern= pairs=pairs.txt"}));
}

TEST_F(StartupFlowTest, UsableCommandLineRunsWithTheLoadedPairs) {
  tree.Write("pairs.txt", "a b\nc d\n\n");
  // Each "-?" shows the usage once, wherever it stands, and does not stop the run. The empty last
  // line of the pair file adds no pair, hence 2.
  EXPECT_EQ(Start({"-?", "*.txt", "pairs.txt", "-?"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"usage", "usage", "run dir=" + here + " pattern=*.txt pairs=2"}));
}

TEST_F(StartupFlowTest, AskedValuesAreTakenAsTypedAndCheckedAgain) {
  tree.Write("pairs.txt", "a b\n");
  const std::string typed = tree.MakeDir("typed dir");
  // The first answer names a missing pair file, so the message and the dialog come again, filled
  // with the typed values; the second answer passes the check and runs.
  ui.answers = {Ok(typed, "*.md", "missing.txt"), Ok(typed, "*.md", "pairs.txt")};
  EXPECT_EQ(Start({}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls,
            (Calls{"parameter message", "ask dir=" + here + " pattern= pairs=", "parameter message",
                   "ask dir=" + typed + " pattern=*.md pairs=missing.txt",
                   "run dir=" + typed + " pattern=*.md pairs=1"}));
}

// After a run that found nothing, the user may go back to the dialog: it shows that run's values
// (the pair file's pairs read again for the next run), and its answer runs; Cancel there ends as
// Cancel does. A run of several targets, which the dialog cannot show, never goes back.
TEST_F(StartupFlowTest, BackToTheDialogAfterARunKeepsItsValues) {
  tree.Write("pairs.txt", "a b\n");
  const std::string sub = tree.MakeDir("sub");
  ui.runStatuses = {ExitStatus::kNoMatch, ExitStatus::kSuccess};
  ui.backs = {true, false};
  ui.answers = {Ok(sub, "*.md", "pairs.txt")};
  // The status is that of the last run: the first one's kNoMatch is dropped once the user goes
  // back. The second run has no -r because the answer replaced all the values.
  EXPECT_EQ(Start({"*.html", "pairs.txt", "-r"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"run dir=" + here + " pattern=*.html pairs=1 -r", "back",
                             "ask dir=" + here + " pattern=*.html pairs=pairs.txt -r",
                             "run dir=" + sub + " pattern=*.md pairs=1", "end"}));

  ui.calls.clear();
  ui.runStatuses = {ExitStatus::kNoMatch};
  ui.backs = {true};
  // The queue of answers is empty by now, so the dialog is cancelled and kSuccess replaces the
  // run's kNoMatch.
  EXPECT_EQ(Start({"*.html", "pairs.txt"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls, (Calls{"run dir=" + here + " pattern=*.html pairs=1", "back",
                             "ask dir=" + here + " pattern=*.html pairs=pairs.txt"}));

  ui.calls.clear();
  ui.runStatuses = {ExitStatus::kNoMatch};
  ui.backs = {true};
  StartOptions named;
  named.pairFiles = {"pairs.txt"};
  // A true is waiting in backs, yet no "back" is recorded: the question is never put, and kNoMatch
  // is returned as it is.
  EXPECT_EQ(CReplaceApp(ui, named).InitInstance({"*.html", "*.md"}), ExitStatus::kNoMatch);
  EXPECT_EQ(ui.calls, (Calls{"run dir=" + here + " pattern=*.html pairs=1"}));
}

TEST_F(StartupFlowTest, ClearedPatternOrDirectoryBringsBackTheCurrentDirectory) {
  tree.Write("pairs.txt", "a b\n");
  // An empty pattern discards even the typed "/somewhere", while an empty directory keeps the
  // typed "*.txt". The third ask finds no answer left and cancels.
  ui.answers = {Ok("/somewhere", "", "pairs.txt"), Ok("", "*.txt", "pairs.txt")};
  Start({"", "pairs.txt"});
  EXPECT_EQ(ui.calls, (Calls{"ask dir=" + here + " pattern= pairs=pairs.txt",
                             "ask dir=" + here + " pattern= pairs=pairs.txt",
                             "ask dir=" + here + " pattern=*.txt pairs=pairs.txt"}));
}

TEST_F(StartupFlowTest, PatternWithASlashIsRefusedAndAskedAgain) {
  tree.Write("pairs.txt", "a b\n");
  ui.answers = {Ok("/d", "sub/*.txt", "pairs.txt")};
  Start({"", "pairs.txt"});
  ASSERT_EQ(ui.calls.size(), 3u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(ui.calls[1].rfind("refusal the target file(s) must be a bare file-name pattern", 0), 0u)
      << ui.calls[1];
  EXPECT_EQ(ui.calls[2], "ask dir=/d pattern=sub/*.txt pairs=pairs.txt");
}

TEST_F(StartupFlowTest, SurplusArgumentsAreRefusedBeforeAnythingElse) {
  tree.Write("pairs.txt", "a b\n");
  // Three plain arguments are what a shell passes on when it expands an unquoted *.txt to two
  // names, which is why the message advises quoting.
  EXPECT_EQ(Start({"a.txt", "b.txt", "pairs.txt"}), ExitStatus::kUsage);
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_NE(ui.calls[0].find("quote it (for example '*.txt')"), std::string::npos) << ui.calls[0];
}

TEST_F(StartupFlowTest, MissingTargetDirectoryIsSaidAndAskedFor) {
  tree.Write("pairs.txt", "a b\n");
  const std::string made = tree.MakeDir("made");
  ui.answers = {Ok(here + "/still missing", "*.txt", "pairs.txt"), Ok(made, "*.txt", "pairs.txt")};
  EXPECT_EQ(Start({"nosuch/*.txt", "pairs.txt"}), ExitStatus::kSuccess);
  EXPECT_EQ(ui.calls,
            (Calls{"refusal the target directory '" + here + "/nosuch' does not exist.",
                   "ask dir=" + here + "/nosuch pattern=*.txt pairs=pairs.txt",
                   "refusal the target directory '" + here + "/still missing' does not exist.",
                   "ask dir=" + here + "/still missing pattern=*.txt pairs=pairs.txt",
                   "run dir=" + made + " pattern=*.txt pairs=1"}));
}

TEST_F(StartupFlowTest, DirectoryAsTargetIsRefusedWithAHint) {
  tree.Write("pairs.txt", "a b\n");
  tree.MakeDir("proj");
  struct Case {
    std::string target;
    std::string hint;
  };
  const Case cases[] = {
      {"proj", "proj is a directory: give a file-name pattern, for example 'proj/*.txt'"},
      {"proj/", "proj is a directory: give a file-name pattern, for example 'proj/*.txt'"},
      {".", ". is a directory: give a file-name pattern, for example './*.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ui.calls.clear();
    // Given on the command line, a directory ends the start with kUsage and no dialog.
    EXPECT_EQ(Start({c.target, "pairs.txt", "-r"}), ExitStatus::kUsage);
    EXPECT_EQ(ui.calls, (Calls{"refusal " + c.hint}));
  }
  // Typed into the pattern field, it is asked for again.
  ui.calls.clear();
  ui.answers = {Ok(here, "proj", "pairs.txt")};
  Start({"", "pairs.txt"});
  ASSERT_EQ(ui.calls.size(), 3u);
  EXPECT_EQ(ui.calls[1], "refusal " + here +
                             "/proj is a directory: give a file-name pattern, "
                             "for example '" +
                             here + "/proj/*.txt'");
}

TEST_F(StartupFlowTest, NobodyToAskIsAUsageError) {
  // Unlike Cancel, which ends in kSuccess, having nobody to ask is reported as a failure.
  ui.answers = {{AskResult::kNobodyToAsk, {}}};
  EXPECT_EQ(Start({"*.txt", "missing"}), ExitStatus::kUsage);
}

TEST_F(StartupFlowTest, PairFileHeldByAnotherRunCountsAsMissing) {
  const std::string pairs = tree.Write("pairs.txt", "a b\n");
  // A flock lock belongs to the open file description, so this separate open conflicts with the
  // application's own even within one process. The lock is held until after Start returns, so a
  // start that waited for it would hang here.
  const int fd = open(pairs.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  Start({"*.txt", "pairs.txt"});
  close(fd);
  EXPECT_EQ(ui.calls.front(), "parameter message");
}

TEST(FileExistsTest, ReadableNonDirectoriesAndPipes) {
  TempTree tree;
  const std::string file = tree.Write("f", "x");
  const std::string fifo = tree / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(tree / "missing"));
  EXPECT_FALSE(FileExists(tree.path()));
  EXPECT_TRUE(FileExists(fifo));  // no writer yet: must not block, and can be read once it comes
  // No file of this name is created; "-" is accepted as a name in its own right.
  EXPECT_TRUE(FileExists("-"));
}

}  // namespace
}  // namespace mirevo
