/*
 * Checks which files a replacement run collects, in what order it reports them, what it leaves
 * behind when a file cannot be replaced, and what its progress source shows meanwhile. The tests
 * build a small tree in a temporary directory, run CollectTargetFiles or RunReplacement on its
 * subdirectory t, then compare file contents and the events an observer wrote down. Sibling order
 * comes from the file system, so tests that depend on it ask for the listing or index into the
 * collected files instead of assuming sorted names. Where files may be in flight together, the run
 * is repeated with several job counts and has to give the same outcome.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/FileError.h"
#include "core/run/RunProgress.h"
#include "core/run/RunReplacement.h"
#include "core/walk/DirectoryListing.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::ScopedCwd;
using testing::TempTree;

// Turns every callback into one string, so that a whole run can be compared as a list, order
// included. No lock guards the vector: the tests count on callbacks that do not overlap, even with
// several jobs, and read it after the run has returned.
class RecordingObserver : public RunObserver {
 public:
  void OnRunStart(std::size_t files, std::size_t pairs) override {
    events.push_back("start " + std::to_string(files) + " " + std::to_string(pairs));
  }
  void OnRunStep(const std::string& path, const std::string& search) override {
    events.push_back("step " + path + " " + search);
  }
  void OnFileDone(const std::string& path, const RewriteResult& result) override {
    std::string counts;
    // Each count brings its own leading space, so counts 1 and 2 end the entry in " 1 2" and a
    // result without counts adds nothing.
    for (const std::uint64_t count : result.replacements) counts += " " + std::to_string(count);
    events.push_back("done " + path + (result.changed ? " changed" : " unchanged") + counts);
  }
  void OnRunComplete() override { events.push_back("complete"); }
  std::vector<std::string> events;
};

// Keeps the order written in the braces, which matters because a later pair works on what the
// earlier ones produced.
PairList Pairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  PairList list;
  for (const auto& [search, replace] : pairs) list.Add(search, replace);
  return list;
}

class RunReplacementTest : public ::testing::Test {
 protected:
  TempTree tree;
  // Declared after tree because it needs the tree's path, and members are destroyed in reverse
  // order, so it goes before the directory does.
  ScopedCwd cwd{tree.path()};
  // Spelled without a trailing slash, which Collected relies on when it cuts the prefix. A test
  // may point it elsewhere before it collects.
  std::string root = tree.MakeDir("t");

  RunParameters Params(const std::string& pattern, bool recurse) const {
    RunParameters p;
    p.targetDir = root;
    p.targetPattern = pattern;
    p.recurse = recurse;
    return p;
  }

  // Collected files relative to the target directory.
  std::vector<std::string> Collected(const std::string& pattern, bool recurse) const {
    std::vector<std::string> relative;
    for (const std::string& path : CollectTargetFiles(Params(pattern, recurse))) {
      relative.push_back(path.substr(root.size() + 1));
    }
    return relative;
  }

  // The listing order of the system is kept; this is how a test knows it.
  std::vector<std::string> ListingOrder(const std::string& directory) const {
    DirectoryEntries entries;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(ListDirectory(directory, entries));
    std::vector<std::string> names = entries.directories;
    return names;
  }
};

TEST_F(RunReplacementTest, CollectsBreadthFirst) {
  tree.Write("t/a.txt", "");
  tree.Write("t/s1/b.txt", "");
  tree.Write("t/s1/deep/c.txt", "");
  tree.Write("t/s2/d.txt", "");
  // Level by level: both first-level directories (in listing order) before anything deeper.
  std::vector<std::string> expected = {"a.txt"};
  // If the system lists s2 first, the expected list is a.txt, s2/d.txt, s1/b.txt, s1/deep/c.txt. A
  // depth-first walk that met s1 first would put the deep file before s2/d.txt and fail here.
  for (const std::string& dir : ListingOrder(root))
    expected.push_back(dir + "/" + (dir == "s1" ? "b.txt" : "d.txt"));
  expected.push_back("s1/deep/c.txt");
  EXPECT_EQ(Collected("*.txt", true), expected);
}

TEST_F(RunReplacementTest, WithoutRecursionOnlyTheTargetDirectory) {
  tree.Write("t/a.txt", "");
  tree.Write("t/s1/b.txt", "");
  EXPECT_EQ(Collected("*.txt", false), std::vector<std::string>{"a.txt"});
}

// The pattern is held against file names and does not steer the walk: sub does not match *.txt,
// yet it is entered and its x.txt is found, while other.md is passed over.
TEST_F(RunReplacementTest, DescentDoesNotDependOnThePattern) {
  tree.Write("t/other.md", "");
  tree.Write("t/sub/x.txt", "");
  EXPECT_EQ(Collected("*.txt", true), std::vector<std::string>{"sub/x.txt"});
}

// A leading dot keeps the walk out of a directory but does not keep a file from matching, so *
// gives .profile and nothing from .cache.
TEST_F(RunReplacementTest, SkipsDotDirectoriesButNotDotFiles) {
  tree.Write("t/.profile", "");
  tree.Write("t/.cache/inside.txt", "");
  EXPECT_EQ(Collected("*", true), std::vector<std::string>{".profile"});
}

// A directory whose name fits the pattern is still something to enter, not to collect: no result
// without recursion, and just the file inside it with recursion.
TEST_F(RunReplacementTest, DirectoryMatchingThePatternIsNotCollected) {
  tree.MakeDir("t/x.txt");
  tree.Write("t/x.txt/y.txt", "");
  EXPECT_EQ(Collected("*.txt", false), std::vector<std::string>{});
  EXPECT_EQ(Collected("*.txt", true), std::vector<std::string>{"x.txt/y.txt"});
}

TEST_F(RunReplacementTest, LinksFifosAndSocketsAreNeitherCollectedNorEntered) {
  // This file matches *.txt, so it would turn up in the result if the walk went through linkdir.
  const std::string outside = tree.Write("outside/o.txt", "");
  tree.Write("t/real.txt", "");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((tree / "outside").c_str(), (root + "/linkdir").c_str()), 0);
  // Points back at the directory being walked. A walk that followed it would come upon real.txt
  // again under loop, and again below that.
  ASSERT_EQ(symlink(root.c_str(), (root + "/loop").c_str()), 0);
  // The system creates a link without looking for its target, so this one leads nowhere from the
  // start.
  ASSERT_EQ(symlink("nowhere", (root + "/dangling.txt").c_str()), 0);
  // The name ends in .txt, so it is the type of the entry that has to keep it out. Opening a FIFO
  // for reading normally waits for a writer, which would hang a run that took it.
  ASSERT_EQ(mkfifo((root + "/fifo.txt").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = root + "/sock.txt";
  // The address holds a short fixed array, so under a long temporary path the socket is left out
  // of the test. The strict comparison leaves room for the zero byte that the empty initializer
  // put there and that copy does not add.
  if (socketPath.size() < sizeof address.sun_path) {
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  EXPECT_EQ(Collected("*.txt", true), std::vector<std::string>{"real.txt"});
  close(sock);
}

TEST_F(RunReplacementTest, MissingTargetDirectoryFindsNothing) {
  // Replaces the directory the fixture made by a name that was not created. The answer is an empty
  // list, not an exception.
  root = tree / "missing";
  EXPECT_EQ(Collected("*", true), std::vector<std::string>{});
}

TEST_F(RunReplacementTest, RootDirectoryJoinsWithoutADoubledSeparator) {
  RunParameters p;
  p.targetDir = "/";
  p.targetPattern = "*";
  for (const std::string& path : CollectTargetFiles(p)) {
    // A backward search from position 0 can match at the very start alone, so this asks whether
    // the path begins with two slashes, as joining "/" and "/name" would make it.
    EXPECT_EQ(path.rfind("//", 0), std::string::npos) << path;
  }
}

TEST_F(RunReplacementTest, StepsFileByFileThenPairByPairAndChainsThePairs) {
  const std::string a = tree.Write("t/a.txt", "cat and dog");
  const std::string b = tree.Write("t/b.txt", "no pets");
  RecordingObserver observer;
  // The first pair turns "cat and dog" into "dog and dog" with 1 replacement, and the second then
  // finds both dogs, 2 replacements. Hence the counts 1 2 below and "bird and bird" as the result.
  RunReplacement(Params("?.txt", false), Pairs({{"cat", "dog"}, {"dog", "bird"}}), observer);
  EXPECT_EQ(ReadFile(a), "bird and bird");
  EXPECT_EQ(ReadFile(b), "no pets");
  std::vector<std::string> events = observer.events;
  // The listing's order is the file system's.
  if (events.size() == 8 && events[1].find(b) != std::string::npos) {
    // A file gives three events, two steps and a result, so indices 1 to 3 belong to the first
    // file and 4 to 6 to the second. The rotation swaps the groups and leaves the start at 0 and
    // the completion at 7.
    std::rotate(events.begin() + 1, events.begin() + 4, events.begin() + 7);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start 2 2", "step " + a + " cat",
                                              "step " + a + " dog", "done " + a + " changed 1 2",
                                              "step " + b + " cat", "step " + b + " dog",
                                              "done " + b + " unchanged 0 0", "complete"}));
}

TEST_F(RunReplacementTest, NoFilesOrNoPairsCompletesWithoutASingleStep) {
  const std::string a = tree.Write("t/a.txt", "abc");
  for (const auto& [pattern, pairs] :
       {std::pair{"*.none", Pairs({{"a", "b"}})}, std::pair{"*.txt", PairList{}}}) {
    RecordingObserver observer;
    RunReplacement(Params(pattern, true), pairs, observer);
    // The two events are the start and the completion. With an empty pair list a.txt does match,
    // and still neither a step nor a result is reported for it.
    ASSERT_EQ(observer.events.size(), 2u);
    EXPECT_EQ(observer.events.back(), "complete");
  }
  EXPECT_EQ(ReadFile(a), "abc");
}

// Files that would stop the run are all found before the first replacement: nothing changes,
// and a dry run tells of them instead.
TEST_F(RunReplacementTest, FilesThatWouldStopTheRunAreFoundBeforeAnyIsReplaced) {
  for (const char* name : {"t/1.txt", "t/2.txt", "t/3.txt", "t/4.txt"}) tree.Write(name, "ab");
  // Taken once, so that an index is a place in walk order whatever the name there: files[1] and
  // files[3] are the second and fourth the run comes to.
  const std::vector<std::string> files = CollectTargetFiles(Params("*.txt", false));
  ASSERT_EQ(files.size(), 4u);
  // Without write permission the file counts as a blocker. Two of them show that the search goes
  // on after the first.
  ASSERT_EQ(chmod(files[1].c_str(), 0444), 0);
  ASSERT_EQ(chmod(files[3].c_str(), 0444), 0);
  for (const std::size_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    RunOptions options;
    options.jobs = jobs;
    RecordingObserver observer;
    try {
      RunReplacement(Params("*.txt", false), Pairs({{"a", "x"}}), observer, options);
      ADD_FAILURE() << "the run was not refused";
    } catch (const RunBlocked& blocked) {
      // Stops the test before the indexing below if the count is wrong. The blockers are expected
      // in walk order, also with four jobs.
      ASSERT_EQ(blocked.blockers().size(), 2u);
      EXPECT_EQ(blocked.blockers()[0].path(), files[1]);
      EXPECT_EQ(blocked.blockers()[1].path(), files[3]);
      EXPECT_EQ(blocked.blockers()[1].leftover(), Leftover::kNothing);
    }
    for (const std::string& file : files) EXPECT_EQ(ReadFile(file), "ab") << file;
    // The refusal comes after the start was announced for 4 files and 1 pair, and before the first
    // step. No completion is reported either.
    EXPECT_EQ(observer.events, std::vector<std::string>{"start 4 1"});

    options.dryRun = true;
    std::vector<std::string> blocked;
    // Overrides the result callback to keep the paths that carry a blocker. A local class cannot
    // use the function's local variables, so it gets the list by pointer, which must be set before
    // the run.
    struct : RecordingObserver {
      std::vector<std::string>* blocked;
      void OnFileDone(const std::string& path, const RewriteResult& result) override {
        if (result.blocker) blocked->push_back(path);
      }
    } dryRun;
    dryRun.blocked = &blocked;
    // The same blockers do not make a dry run throw; an exception here would fail the test.
    RunReplacement(Params("*.txt", false), Pairs({{"a", "x"}}), dryRun, options);
    EXPECT_EQ(blocked, (std::vector<std::string>{files[1], files[3]}));
  }
}

// Names of one file among many, in one directory and in another: each is rewritten from the
// content the file had, one after the other however many files are in flight, and none is taken
// for locked by another program.
TEST_F(RunReplacementTest, EveryNameOfOneFileGetsThePairsOnce) {
  for (const std::size_t jobs : {1, 4, 16}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> files;
    // 70 separate files, three further names of t/a, and t/a itself.
    files.reserve(74);
    for (int i = 0; i < 70; ++i) files.push_back(tree.Write("t/s/" + std::to_string(i), "x"));
    const std::string linked = tree.Write("t/a", "x");
    for (const std::string name : {"t/b", "t/s/b", "t/s/c"}) {
      // Hard links: b lies beside the first name, the other two in the subdirectory that also
      // holds the 70 files.
      ASSERT_EQ(link(linked.c_str(), (tree / name).c_str()), 0);
      files.push_back(tree / name);
    }
    files.push_back(linked);
    RunOptions options;
    options.jobs = jobs;
    RecordingObserver observer;
    // The replacement contains the search text, so a name rewritten from content that had already
    // been replaced would hold xxxx instead of xx.
    RunReplacement(Params("*", true), Pairs({{"x", "xx"}}), observer, options);
    for (const std::string& file : files) EXPECT_EQ(ReadFile(file), "xx") << file;
    EXPECT_EQ(observer.events.back(), "complete");
    // Clears the names for the next job count, since link fails if the new name exists.
    for (const std::string& file : files) ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

// What no look can foresee (here the hook refuses the second file) stops the run at that file:
// the files before it hold their new content, it and those after it their old.
TEST_F(RunReplacementTest, FailureInTheSecondFileStopsTheRun) {
  tree.Write("t/1.txt", "ab");
  tree.Write("t/2.txt", "ab");
  tree.Write("t/3.txt", "ab");
  const std::vector<std::string> files = CollectTargetFiles(Params("*.txt", false));
  ASSERT_EQ(files.size(), 3u);
  for (const std::size_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    // The round before left the first file at "xy", so the starting content is put back for each
    // job count.
    for (const std::string& file : files) testing::WriteFile(file, "ab");
    RunOptions options;
    options.jobs = jobs;
    // The hook is asked before a file is replaced, and its exception has to come out of
    // RunReplacement, with one job as with four.
    options.beforeReplace = [&](const ReplaceMoment& moment) {
      if (moment.path == files[1]) {
        throw FileError(FileErrorCause::kOther, FileOperation::kReplace, moment.path, 0);
      }
    };
    RecordingObserver observer;
    EXPECT_THROW(
        RunReplacement(Params("*.txt", false), Pairs({{"a", "x"}, {"b", "y"}}), observer, options),
        FileError);
    EXPECT_EQ(ReadFile(files[0]), "xy");
    EXPECT_EQ(ReadFile(files[1]), "ab");
    // With several jobs this file may already be in preparation when the second one fails. It must
    // not be replaced all the same.
    EXPECT_EQ(ReadFile(files[2]), "ab");
    // The failing file had every step reported, then no result.
    ASSERT_GE(observer.events.size(), 2u);
    EXPECT_EQ(observer.events.back(), "step " + files[1] + " b");
    // The size check above makes the second entry from the end valid. Ending on the two steps
    // shows that neither a result nor a completion followed.
    EXPECT_EQ(observer.events.end()[-2], "step " + files[1] + " a");
  }
}

// However few bytes may wait prepared, the files go through in walk order with what one after
// another gives them: a budget smaller than every file, one that some files fit, and the default.
TEST_F(RunReplacementTest, FilesInFlightWithinAByteBudgetGiveWhatOneAfterAnotherGives) {
  // Writes the same 36 files again before each run, because the run before has changed them. The
  // text "none" holds neither search text and so stays as it is.
  const auto layOut = [&] {
    for (int d = 0; d < 3; ++d) {
      for (int f = 0; f < 12; ++f) {
        // Sizes from a few bytes to a few hundred KiB, and a file that stays as it is.
        const std::string text =
            f == 5 ? "none" : std::string(std::size_t{1} << (f + 2), 'a') + "b";
        tree.Write("t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", text);
      }
    }
  };
  const auto run = [&](std::size_t jobs, std::uint64_t budget) {
    layOut();
    RunOptions options;
    options.jobs = jobs;
    options.bytesInFlight = budget;
    RecordingObserver observer;
    // For f 0 the content aaaab becomes aaaX and then yyyyyyX, 7 bytes. Swapping the pairs would
    // leave no "ab" to find, so the order shows in the result.
    RunReplacement(Params("*.txt", true), Pairs({{"ab", "X"}, {"a", "yy"}}), observer, options);
    std::vector<std::string> seen = observer.events;
    // Adds path, size and first eight bytes of the files as they are now, so that the comparison
    // covers what is on disk as well as the events.
    for (const std::string& file : CollectTargetFiles(Params("*.txt", true))) {
      seen.push_back(file + ": " + std::to_string(ReadFile(file).size()) + " " +
                     ReadFile(file).substr(0, 8));
    }
    return seen;
  };
  // One job gives the yardstick. The tree stays the same across the runs, so the absolute paths in
  // the events can be compared directly.
  const std::vector<std::string> expected = run(1, kBytesInFlight);
  for (const std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{5000}, kBytesInFlight}) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(run(4, budget), expected);
  }
}

// Checks, as a display would see it, that the progress source names the file in progress at each
// step and counts it done before its result is reported.
class ProgressCheckingObserver : public RunObserver {
 public:
  explicit ProgressCheckingObserver(const RunProgress& progress) : progress_(progress) {}
  void OnRunStep(const std::string& path, const std::string& /*search*/) override {
    const RunProgress::Snapshot now = progress_.Read();
    EXPECT_TRUE(now.started);
    EXPECT_FALSE(now.finished);
    EXPECT_EQ(now.filesDone, done) << path;
  }
  void OnFileDone(const std::string& path, const RewriteResult& /*result*/) override {
    // The increment counts the file being reported: at the first result the progress source must
    // already say 1.
    EXPECT_EQ(progress_.Read().filesDone, ++done) << path;
  }
  void OnRunComplete() override {}
  std::size_t done = 0;

 private:
  const RunProgress& progress_;
};

// Sees, while a file's new content is written, how far the progress source says it was read.
class ReadWatchingSink : public ByteSink {
 public:
  explicit ReadWatchingSink(const RunProgress& progress) : progress_(progress) {}
  void Write(const char* /*data*/, std::size_t /*size*/) override {
    const RunProgress::Snapshot now = progress_.Read();
    // Keeps the largest values because the figures change with the current file: the small files
    // here have 6 bytes, the large one 6 MiB.
    largestSize = std::max(largestSize, now.currentSize);
    largestRead = std::max(largestRead, now.currentRead);
  }
  std::uint64_t largestSize = 0;
  std::uint64_t largestRead = 0;

 private:
  const RunProgress& progress_;
};

TEST_F(RunReplacementTest, ProgressSourceFollowsTheRunFromAnotherThread) {
  constexpr std::uint64_t kLarge = 6 << 20;
  for (int i = 0; i < 5; ++i) tree.Write("t/s" + std::to_string(i) + ".txt", "a cat\n");
  // Nothing but the letter c, so "cat" is begun everywhere and found nowhere. The size makes the
  // run read it over many blocks.
  tree.Write("t/sub/large.txt", std::string(kLarge, 'c'));
  for (const std::size_t jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    RunProgress progress;
    ProgressCheckingObserver observer(progress);
    ReadWatchingSink tee(progress);
    RunOptions options;
    options.jobs = jobs;
    // A dry run leaves the files alone, so the second job count starts from the same tree, while
    // the tee still receives the new content.
    options.dryRun = true;
    options.tee = &tee;
    // A display's timer: every figure it reads must make sense, whenever it looks.
    std::atomic<bool> bad{false};
    std::thread poller([&] {
      std::size_t lastDone = 0;
      for (;;) {
        const RunProgress::Snapshot now = progress.Read();
        // The count of finished files may not go back, and no more may be read than the file
        // holds. The file total is compared once the run has started, as it is not known earlier.
        if (now.filesDone < lastDone || now.currentRead > now.currentSize ||
            (now.started && now.filesDone > now.fileCount)) {
          bad = true;
        }
        lastDone = now.filesDone;
        // Checked after the figures, so the final snapshot is tested too. The thread has no other
        // way out, which is why the run must mark its end.
        if (now.finished) return;
        std::this_thread::yield();
      }
    });
    RunReplacement(Params("*.txt", true), Pairs({{"cat", "dog"}}), observer, options, &progress);
    // Waits for the poller before its verdict is read and before the variables it refers to go out
    // of scope.
    poller.join();
    EXPECT_FALSE(bad);
    const RunProgress::Snapshot end = progress.Read();
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(end.fileCount, 6u);
    EXPECT_EQ(end.filesDone, 6u);
    if (jobs == 1) {
      // Counted where the rewrite reads: the large file's last block is read before its last
      // block is written.
      EXPECT_EQ(tee.largestSize, kLarge);
      EXPECT_EQ(tee.largestRead, kLarge);
    }
  }
}

TEST_F(RunReplacementTest, ProgressSourceIsFinishedAfterAFailure) {
  const std::string ro = tree.Write("t/ro.txt", "a cat");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  RunProgress progress;
  RecordingObserver observer;
  EXPECT_THROW(
      RunReplacement(Params("*.txt", false), Pairs({{"cat", "dog"}}), observer, {}, &progress),
      FileError);
  const RunProgress::Snapshot end = progress.Read();
  // A poller like the one above would loop for good if a failed run did not mark its end. The one
  // file is known but not counted as done.
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(end.filesDone, 0u);
  EXPECT_EQ(end.fileCount, 1u);
}

}  // namespace
}  // namespace mirevo
