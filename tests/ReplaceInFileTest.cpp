#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/FileError.h"
#include "core/ReplaceInFile.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::TempTree;

class ReplaceInFileTest : public ::testing::Test {
 protected:
  TempTree tree;
  ScopedCwd cwd{tree.path()};
  const std::string temp = tree / kTempFileName;

  // Runs the rewrite expecting a FileError and returns it.
  FileError ExpectFailure(const std::string& target, const std::string& search,
                          const std::string& replace) {
    try {
      ReplaceInFile(target, search, replace);
    } catch (const FileError& error) {
      return error;
    }
    ADD_FAILURE() << "no FileError for " << target;
    return FileError(FileErrorCause::kOther, FileOperation::kOpen, "", 0);
  }
};

// Holds an exclusive lock on a file the way another program (or another run) would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_;
};

TEST_F(ReplaceInFileTest, RewritesInPlaceAndLeavesNoTemporaryFile) {
  const std::string target = tree.Write("sub/a.txt", "one two one");
  StreamStats stats;
  EXPECT_TRUE(ReplaceInFile(target, "one", "1", {}, &stats));
  EXPECT_EQ(ReadFile(target), "1 two 1");
  EXPECT_EQ(stats.replacements, 2u);
  EXPECT_FALSE(PathExists(temp));
}

// A run opens each directory once; a directory renamed meanwhile must not send the rewrite to
// whatever now stands under the old path.
TEST_F(ReplaceInFileTest, ThroughADirectoryDescriptorTheFileInThatDirectoryIsRewritten) {
  const std::string target = tree.Write("d/a.txt", "one two");
  const int directory = open((tree / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(rename((tree / "d").c_str(), (tree / "moved").c_str()), 0);
  tree.Write("d/a.txt", "one other");
  EXPECT_TRUE(ReplaceInFile(target, "one", "1", {}, nullptr, directory));
  close(directory);
  EXPECT_EQ(ReadFile(tree / "moved/a.txt"), "1 two");
  EXPECT_EQ(ReadFile(target), "one other");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(ReplaceInFileTest, FileWithoutOccurrenceIsStillReplacedByANewFile) {
  const std::string target = tree.Write("a.txt", "nothing here");
  struct stat before, after;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ReplaceInFile(target, "zzz", "y");
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(target), "nothing here");
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(ReplaceInFileTest, KeepsPermissionBitsButNotSetIdBits) {
  const std::string target = tree.Write("a.txt", "abc");
  ASSERT_EQ(chmod(target.c_str(), 04751), 0);
  ReplaceInFile(target, "b", "B");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(ReplaceInFileTest, ReusesALeftoverTemporaryFile) {
  testing::WriteFile(temp, "stale content from an earlier failure, longer than the new one");
  const std::string target = tree.Write("a.txt", "abc");
  ReplaceInFile(target, "b", "");
  EXPECT_EQ(ReadFile(target), "ac");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(ReplaceInFileTest, MissingTargetLeavesTheTemporaryFileUntouched) {
  testing::WriteFile(temp, "leftover");
  const FileError error = ExpectFailure(tree / "missing.txt", "a", "b");
  EXPECT_EQ(error.cause(), FileErrorCause::kNotFound);
  EXPECT_EQ(error.operation(), FileOperation::kOpen);
  EXPECT_EQ(error.path(), tree / "missing.txt");
  EXPECT_EQ(error.leftover(), Leftover::kNothing);
  EXPECT_EQ(std::string(error.what()),
            "cannot open '" + tree / "missing.txt" + "': No such file or directory");
  EXPECT_EQ(ReadFile(temp), "leftover");
}

TEST_F(ReplaceInFileTest, ReadOnlyTargetKeepsOldContentAndTempHoldsTheNew) {
  const std::string target = tree.Write("a.txt", "abc");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const FileError error = ExpectFailure(target, "b", "X");
  EXPECT_EQ(error.cause(), FileErrorCause::kAccessDenied);
  EXPECT_EQ(error.operation(), FileOperation::kReplace);
  EXPECT_EQ(error.leftover(), Leftover::kCompleteTemp);
  EXPECT_EQ(std::string(error.what()), "cannot replace '" + target + "': it is read-only");
  EXPECT_EQ(ReadFile(target), "abc");
  EXPECT_EQ(ReadFile(temp), "aXc");
}

TEST_F(ReplaceInFileTest, TargetLockedElsewhereIsASharingViolationBeforeAnythingIsWritten) {
  const std::string target = tree.Write("a.txt", "abc");
  HeldLock lock(target);
  const FileError error = ExpectFailure(target, "b", "X");
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_EQ(ReadFile(target), "abc");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(ReplaceInFileTest, TemporaryFileLockedByAnotherRunIsLeftAsItWas) {
  testing::WriteFile(temp, "another run's content");
  HeldLock lock(temp);
  const std::string target = tree.Write("a.txt", "abc");
  const FileError error = ExpectFailure(target, "b", "X");
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_EQ(error.operation(), FileOperation::kCreateTemp);
  EXPECT_EQ(ReadFile(temp), "another run's content");
  EXPECT_EQ(ReadFile(target), "abc");
}

TEST_F(ReplaceInFileTest, TargetThatIsTheTemporaryFileItselfIsLeftAsItWas) {
  testing::WriteFile(temp, "leftover abc");
  const FileError error = ExpectFailure(temp, "abc", "X");
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_EQ(ReadFile(temp), "leftover abc");
}

// A planted link would let a run write through the fixed name into someone else's file.
TEST_F(ReplaceInFileTest, PlantedLinksUnderTheTemporaryNameAreRefused) {
  struct Plant {
    const char* label;
    int (*make)(const char* victim, const char* name);
  };
  const Plant plants[] = {{"symbolic link", symlink}, {"hard link", link}};
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.label);
    const std::string victim = tree.Write("victim", "precious");
    ASSERT_EQ(plant.make(victim.c_str(), temp.c_str()), 0);
    const std::string target = tree.Write("a.txt", "abc");
    const FileError error = ExpectFailure(target, "b", "X");
    EXPECT_EQ(error.operation(), FileOperation::kCreateTemp);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(target), "abc");
    unlink(temp.c_str());
  }
}

TEST_F(ReplaceInFileTest, NonRegularTargetsAreRefused) {
  const std::string fifo = tree / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = tree.Write("file", "abc");
  const std::string link = tree / "link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  for (const std::string& target : {fifo, link, tree.path()}) {
    SCOPED_TRACE(target);
    const FileError error = ExpectFailure(target, "a", "b");
    EXPECT_EQ(error.leftover(), Leftover::kNothing);
  }
  EXPECT_EQ(ReadFile(file), "abc");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(ReplaceInFileTest, StopRequestRemovesTheIncompleteTemporaryFile) {
  const std::string target = tree.Write("a.txt", std::string(100000, 'a'));
  std::atomic<bool> stop{true};
  RewriteOptions options;
  options.stop = &stop;
  EXPECT_THROW(ReplaceInFile(target, "a", "b", options), RunInterrupted);
  EXPECT_EQ(ReadFile(target), std::string(100000, 'a'));
  EXPECT_FALSE(PathExists(temp));
}

}  // namespace
}  // namespace mirevo
