#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "core/base/FileError.h"
#include "core/file/ReplaceInFile.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::Pairs;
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
  FileError ExpectFailure(const std::string& target, const PairList& pairs,
                          const RewriteOptions& options = {}) {
    try {
      ReplaceInFile(target, pairs, options);
    } catch (const FileError& error) {
      return error;
    }
    ADD_FAILURE() << "no FileError for " << target;
    return FileError(FileErrorCause::kOther, FileOperation::kOpen, "", 0);
  }
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Holds an exclusive lock on a file the way another program (or another run) would: from a
// process of its own, as a lock of this one is the run's own.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    child_ = fork();
    if (child_ == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      close(release_[1]);
      if (write(ready[1], &locked, 1) == 1) {
        char end;
        while (read(release_[0], &end, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char locked = 'n';
    EXPECT_EQ(read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 'y');
    close(ready[0]);
  }
  ~HeldLock() {
    close(release_[1]);
    waitpid(child_, nullptr, 0);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(ReplaceInFileTest, RewritesTheWholeChainInPlaceOnce) {
  const std::string target = tree.Write("sub/a.txt", "one two one");
  const ino_t before = StatOf(target).st_ino;
  const RewriteResult result = ReplaceInFile(target, Pairs({{"one", "1"}, {"1 two", "12"}}));
  EXPECT_EQ(ReadFile(target), "12 1");
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.replacements, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(result.bytesRead, 11u);
  EXPECT_EQ(result.bytesWritten, 4u);
  EXPECT_NE(StatOf(target).st_ino, before);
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
  EXPECT_TRUE(ReplaceInFile(target, Pairs({{"one", "1"}}), {}, directory).changed);
  close(directory);
  EXPECT_EQ(ReadFile(tree / "moved/a.txt"), "1 two");
  EXPECT_EQ(ReadFile(target), "one other");
  EXPECT_FALSE(PathExists(temp));
}

// Nothing to change, also where the chain's pairs undo each other: the file keeps its inode and
// time stamps, and checks that only matter for a replacement (read-only) do not stop it.
TEST_F(ReplaceInFileTest, FileWhoseContentWouldNotChangeIsLeftAlone) {
  struct NoChange {
    const char* label;
    PairList pairs;
    std::string content;
  };
  const NoChange cases[] = {
      {"no occurrence", Pairs({{"zzz", "y"}}), "nothing here"},
      {"empty file", Pairs({{"a", "b"}}), ""},
      {"a pair undoes the one before", Pairs({{"a", "#"}, {"#", "a"}}), "banana"},
      {"same-length replacement by itself", Pairs({{"an", "an"}}), "banana"},
      // Read in several blocks, and on the helper threads: compared with the file, not in memory.
      {"pairs undo each other over several blocks", Pairs({{"a", "#"}, {"#", "a"}}),
       std::string(1536 << 10, 'a')},
      {"pairs undo each other on the helper threads", Pairs({{"a", "#"}, {"b", "b"}, {"#", "a"}}),
       std::string(3 << 20, 'a')},
  };
  for (const NoChange& c : cases) {
    for (const std::uint64_t threadedFrom : {kThreadedFrom, std::uint64_t{2} << 20}) {
      SCOPED_TRACE(std::string(c.label) + (threadedFrom < kThreadedFrom ? ", threaded" : ""));
      const std::string target = tree.Write("a.txt", c.content);
      ASSERT_EQ(chmod(target.c_str(), 0444), 0);
      const struct timespec old[2] = {{1000, 0}, {2000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
      const struct stat before = StatOf(target);
      RewriteOptions options;
      options.threadedFrom = threadedFrom;
      const RewriteResult result = ReplaceInFile(target, c.pairs, options);
      const struct stat after = StatOf(target);
      EXPECT_FALSE(result.changed);
      EXPECT_EQ(ReadFile(target), c.content);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, 2000);
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
      EXPECT_FALSE(PathExists(temp));
      ASSERT_EQ(unlink(target.c_str()), 0);
    }
  }
}

// A NUL byte within the first 8 KiB makes a file binary, whatever the block it is read in: with
// skipBinary it is left alone and nothing of it reaches the new content or a tee; a NUL later, or
// without skipBinary, changes nothing about the rewrite.
TEST_F(ReplaceInFileTest, AFileThatLooksBinaryIsLeftAloneAtEveryBlockSize) {
  struct Case {
    const char* label;
    std::string content;
    bool binary;
  };
  const std::string probe(kBinaryProbeSize - 1, 'x');
  const Case cases[] = {
      {"a NUL alone", std::string(1, '\0'), true},
      {"a NUL in a small file", std::string("a\0b a", 5), true},
      {"a NUL as the probe's last byte", probe + '\0' + "a", true},
      {"a NUL just past the probe", probe + "x" + '\0' + "a", false},
      {"a NUL early in a large file", std::string(100, 'a') + '\0' + std::string(3 << 20, 'a'),
       true},
      {"a NUL late in a large file", std::string(3 << 20, 'a') + '\0', false},
      {"no NUL", probe + "a", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {kDefaultBufferSize, std::size_t{4096}, std::size_t{7}}) {
      // A large file in blocks of a few bytes would only take long.
      if (block < 4096 && c.content.size() > kBinaryProbeSize + 2) continue;
      for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + ", block " + std::to_string(block) +
                     (dryRun ? ", dry run" : ""));
        const std::string target = tree.Write("a.bin", c.content);
        const struct stat before = StatOf(target);
        testing::StringSink tee;
        RewriteOptions options;
        options.bufferSize = block;
        options.threadedFrom = 2 << 20;  // the large files on the helper threads
        options.skipBinary = true;
        options.dryRun = dryRun;
        options.tee = &tee;
        const RewriteResult result = ReplaceInFile(target, Pairs({{"a", "b"}}), options);
        EXPECT_EQ(result.binary, c.binary);
        EXPECT_EQ(result.changed, !c.binary);
        EXPECT_EQ(result.replacements.size(), 1u);
        EXPECT_EQ(tee.out.empty(), c.binary);
        if (c.binary || dryRun) {
          EXPECT_EQ(StatOf(target).st_ino, before.st_ino);
          EXPECT_EQ(ReadFile(target), c.content);
        } else {
          EXPECT_EQ(ReadFile(target).find('a'), std::string::npos);
        }
        EXPECT_FALSE(PathExists(temp));
      }
    }
  }
  // Without skipBinary a NUL is a byte like any other.
  const std::string target = tree.Write("a.bin", std::string("a\0a", 3));
  EXPECT_FALSE(ReplaceInFile(target, Pairs({{"a", "b"}})).binary);
  EXPECT_EQ(ReadFile(target), std::string("b\0b", 3));
}

// The new content may equal the old for a while and differ only at its end.
TEST_F(ReplaceInFileTest, ContentThatDiffersOnlyAtTheEndIsReplaced) {
  const std::string body(200000, 'x');
  for (const std::string& tail : {std::string("ab"), std::string("a")}) {
    const std::string target = tree.Write("a.txt", body + tail);
    EXPECT_TRUE(ReplaceInFile(target, Pairs({{"a", ""}})).changed);
    EXPECT_EQ(ReadFile(target), body + tail.substr(1));
  }
}

TEST_F(ReplaceInFileTest, KeepsPermissionBitsButNotSetIdBits) {
  const std::string target = tree.Write("a.txt", "abc");
  ASSERT_EQ(chmod(target.c_str(), 04751), 0);
  ReplaceInFile(target, Pairs({{"b", "B"}}));
  const struct stat st = StatOf(target);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// The owning group must not gain what the access list denied it, and named entries stay.
TEST_F(ReplaceInFileTest, KeepsAccessListAndUserAttributes) {
  const std::string target = tree.Write("a.txt", "abc");
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::---,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  if (acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl) != 0) {
    acl_free(acl);
    GTEST_SKIP() << "the file system here has no access lists";
  }
  acl_free(acl);
  const bool attributes = setxattr(target.c_str(), "user.origin", "kept", 4, 0) == 0;
  ReplaceInFile(target, Pairs({{"b", "B"}}));
  EXPECT_EQ(ReadFile(target), "aBc");
  acl_t after = acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
  ASSERT_NE(after, nullptr);
  char* text = acl_to_any_text(after, nullptr, ',', TEXT_NUMERIC_IDS);
  EXPECT_STREQ(text, "user::rw-,user:65534:r--,group::---,mask::r--,other::---");
  acl_free(text);
  acl_free(after);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(target.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

// A default access list of the working directory must not reach the temporary file, nor through
// it the target.
TEST_F(ReplaceInFileTest, TemporaryFileInheritsNoAccessListFromTheWorkingDirectory) {
  const std::string target = tree.Write("d/a.txt", "abc");
  acl_t acl = acl_from_text("u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
  ASSERT_NE(acl, nullptr);
  const int set = acl_set_file(tree.path().c_str(), ACL_TYPE_DEFAULT, acl);
  acl_free(acl);
  if (set != 0) GTEST_SKIP() << "the file system here has no access lists";
  RewriteOptions options;
  bool checked = false;
  options.beforeReplace = [&](const ReplaceMoment&) {
    const struct stat st = StatOf(temp);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_LT(getxattr(temp.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    checked = true;
  };
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  ReplaceInFile(target, Pairs({{"b", "B"}}), options);
  EXPECT_TRUE(checked);
  EXPECT_LT(getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0), 0);
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0644u);
}

// Whatever mode the user's own leftover has; a mode that closes it to its owner matters only to a
// user other than root.
TEST_F(ReplaceInFileTest, ReusesALeftoverTemporaryFile) {
  for (const mode_t mode : {0444, 0400, 0200, 0000, 0640}) {
    SCOPED_TRACE(mode);
    testing::WriteFile(temp, "stale content from an earlier failure, longer than the new one");
    ASSERT_EQ(chmod(temp.c_str(), mode), 0);
    const std::string target = tree.Write("a.txt", "abc");
    const mode_t targetMode = StatOf(target).st_mode & 07777;
    ReplaceInFile(target, Pairs({{"b", ""}}));
    EXPECT_EQ(ReadFile(target), "ac");
    EXPECT_EQ(StatOf(target).st_mode & 07777, targetMode);
    EXPECT_FALSE(PathExists(temp));
  }
}

TEST_F(ReplaceInFileTest, MissingTargetLeavesTheTemporaryFileUntouched) {
  testing::WriteFile(temp, "leftover");
  const FileError error = ExpectFailure(tree / "missing.txt", Pairs({{"a", "b"}}));
  EXPECT_EQ(error.cause(), FileErrorCause::kNotFound);
  EXPECT_EQ(error.operation(), FileOperation::kOpen);
  EXPECT_EQ(error.path(), tree / "missing.txt");
  EXPECT_EQ(error.leftover(), Leftover::kNothing);
  EXPECT_EQ(std::string(error.what()),
            "cannot open '" + tree / "missing.txt" + "': No such file or directory");
  EXPECT_EQ(ReadFile(temp), "leftover");
}

// The leftover is private and the next run can reuse it.
TEST_F(ReplaceInFileTest, ReadOnlyTargetKeepsOldContentAndTempHoldsTheWholeChain) {
  const std::string target = tree.Write("a.txt", "abc");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  const FileError error = ExpectFailure(target, Pairs({{"b", "X"}, {"X", "YY"}}));
  EXPECT_EQ(error.cause(), FileErrorCause::kAccessDenied);
  EXPECT_EQ(error.operation(), FileOperation::kReplace);
  EXPECT_EQ(error.leftover(), Leftover::kCompleteTemp);
  EXPECT_EQ(std::string(error.what()), "cannot replace '" + target + "': it is read-only");
  EXPECT_EQ(ReadFile(target), "abc");
  EXPECT_EQ(ReadFile(temp), "aYYc");
  EXPECT_EQ(StatOf(temp).st_mode & 07777, 0600u);
  const std::string next = tree.Write("b.txt", "b");
  ReplaceInFile(next, Pairs({{"b", "c"}}));
  EXPECT_EQ(ReadFile(next), "c");
}

// Made read-only after it was read (a chmod, which moves the change time as a write does), a
// file is told as read-only, as one made so before it was read: whether it was prepared ahead
// of its turn among files in flight or rewritten at its turn gives the same message.
TEST_F(ReplaceInFileTest, AFileMadeReadOnlyAfterItWasReadIsToldAsReadOnly) {
  for (const bool inFlight : {false, true}) {
    SCOPED_TRACE(inFlight ? "prepared ahead, without a name" : "at its turn");
    const std::string target = tree.Write("a.txt", "abc");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    RewriteOptions options;
    options.anonymousTemp = inFlight;
    PreparedRewrite prepared(target, Pairs({{"b", "X"}}), options, -1);
    if (inFlight) prepared.Stage();
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    try {
      prepared.Commit({});
      ADD_FAILURE() << "a read-only file was replaced";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot replace '" + target + "': it is read-only");
      EXPECT_EQ(error.cause(), FileErrorCause::kAccessDenied);
    }
    EXPECT_EQ(ReadFile(target), "abc");
    unlink(target.c_str());
    unlink(temp.c_str());
  }
}

TEST_F(ReplaceInFileTest, TargetLockedElsewhereIsASharingViolationBeforeAnythingIsWritten) {
  const std::string target = tree.Write("a.txt", "abc");
  HeldLock lock(target);
  const FileError error = ExpectFailure(target, Pairs({{"b", "X"}}));
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_NE(std::string(error.what()).find("sharing violation"), std::string::npos);
  EXPECT_EQ(ReadFile(target), "abc");
  EXPECT_FALSE(PathExists(temp));
}

// Two names of one file: while this process holds one locked, a look at the other goes on, and a
// rewrite of it says whose lock it is.
TEST_F(ReplaceInFileTest, LockOfAnotherNameInThisProcessIsNoOtherProgramsLock) {
  const std::string first = tree.Write("a.txt", "abc");
  const std::string second = tree / "b.txt";
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  const PairList pairs = Pairs({{"b", "X"}});
  RewriteOptions look;
  look.dryRun = true;
  const PreparedRewrite holding(first, pairs, look, -1);
  EXPECT_TRUE(PreparedRewrite(second, pairs, look, -1).result().changed);
  const FileError error = ExpectFailure(second, pairs);
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_NE(std::string(error.what()).find("under another of its names"), std::string::npos)
      << error.what();
  EXPECT_EQ(std::string(error.what()).find("another program"), std::string::npos) << error.what();
  EXPECT_EQ(ReadFile(first), "abc");
  EXPECT_FALSE(PathExists(temp));
}

TEST_F(ReplaceInFileTest, TemporaryFileLockedByAnotherRunIsLeftAsItWas) {
  testing::WriteFile(temp, "another run's content");
  HeldLock lock(temp);
  const std::string target = tree.Write("a.txt", "abc");
  const FileError error = ExpectFailure(target, Pairs({{"b", "X"}}));
  EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
  EXPECT_EQ(error.operation(), FileOperation::kCreateTemp);
  EXPECT_EQ(error.leftover(), Leftover::kNothing);
  EXPECT_EQ(ReadFile(temp), "another run's content");
  EXPECT_EQ(ReadFile(target), "abc");
}

TEST_F(ReplaceInFileTest, TargetThatIsTheTemporaryFileItselfIsLeftAsItWas) {
  testing::WriteFile(temp, "leftover abc");
  const FileError error = ExpectFailure(temp, Pairs({{"abc", "X"}}));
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
  // A read-only victim must keep its mode too, where the user's own leftover would be given 0600.
  for (const mode_t mode : {0644, 0444}) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(plant.label) + " to mode " + std::to_string(mode));
      const std::string victim = tree.Write("victim", "precious");
      ASSERT_EQ(chmod(victim.c_str(), mode), 0);
      ASSERT_EQ(plant.make(victim.c_str(), temp.c_str()), 0);
      const std::string target = tree.Write("a.txt", "abc");
      const FileError error = ExpectFailure(target, Pairs({{"b", "X"}}));
      EXPECT_EQ(error.operation(), FileOperation::kCreateTemp);
      EXPECT_NE(error.Reason().find("remove it"), std::string::npos) << error.Reason();
      EXPECT_EQ(ReadFile(victim), "precious");
      EXPECT_EQ(StatOf(victim).st_mode & 07777, mode);
      EXPECT_EQ(ReadFile(target), "abc");
      unlink(temp.c_str());
      unlink(victim.c_str());
    }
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
    const FileError error = ExpectFailure(target, Pairs({{"a", "b"}}));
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
  EXPECT_THROW(ReplaceInFile(target, Pairs({{"a", "b"}}), options), RunInterrupted);
  EXPECT_EQ(ReadFile(target), std::string(100000, 'a'));
  EXPECT_FALSE(PathExists(temp));
}

// A change by another program while the new content is made: an append, a chmod (only the change
// time shows it), or a write that puts the modification time back.
TEST_F(ReplaceInFileTest, ChangeByAnotherProgramMeanwhileKeepsItsContent) {
  struct Meddle {
    const char* label;
    void (*act)(const std::string& target);
  };
  const Meddle meddles[] = {
      {"append", [](const std::string& t) { testing::WriteFile(t, "abc and more"); }},
      {"chmod", [](const std::string& t) { chmod(t.c_str(), 0640); }},
      {"write with the old time",
       [](const std::string& t) {
         struct stat st;
         stat(t.c_str(), &st);
         const int fd = open(t.c_str(), O_WRONLY);
         EXPECT_EQ(pwrite(fd, "A", 1, 0), 1);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         futimens(fd, times);
         close(fd);
       }},
  };
  for (const Meddle& meddle : meddles) {
    SCOPED_TRACE(meddle.label);
    const std::string target = tree.Write("a.txt", "abc");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    testing::StringSink tee;
    class MeddlingSink : public ByteSink {
     public:
      MeddlingSink(const Meddle& meddle, const std::string& target)
          : meddle_(meddle), target_(target) {}
      void Write(const char*, std::size_t) override { meddle_.act(target_); }

     private:
      const Meddle& meddle_;
      const std::string& target_;
    } meddler(meddle, target);
    RewriteOptions options;
    options.tee = &meddler;
    const FileError error = ExpectFailure(target, Pairs({{"b", "X"}}), options);
    EXPECT_EQ(error.cause(), FileErrorCause::kSharingViolation);
    EXPECT_EQ(error.leftover(), Leftover::kCompleteTemp);
    EXPECT_EQ(ReadFile(temp), "aXc");
    EXPECT_NE(ReadFile(target), "aXc");
    unlink(target.c_str());
  }
}

TEST_F(ReplaceInFileTest, DryRunCountsAndTellsButWritesNothing) {
  const std::string target = tree.Write("a.txt", "one two one");
  // An access time before the modification time is one that a read moves on most mounts.
  const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  const struct stat before = StatOf(target);
  testing::StringSink tee;
  RewriteOptions options;
  options.dryRun = true;
  options.tee = &tee;
  const RewriteResult result = ReplaceInFile(target, Pairs({{"one", "1"}, {"two", "2"}}), options);
  EXPECT_EQ(StatOf(target).st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.replacements, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(tee.out, "1 2 1");
  EXPECT_EQ(ReadFile(target), "one two one");
  EXPECT_EQ(StatOf(target).st_ino, before.st_ino);
  EXPECT_FALSE(PathExists(temp));
}

// The hook sees the target still open and locked; its refusal keeps the old content.
TEST_F(ReplaceInFileTest, BeforeReplaceMayRefuse) {
  const std::string target = tree.Write("a.txt", "abc");
  RewriteOptions options;
  options.beforeReplace = [&](const ReplaceMoment& moment) {
    EXPECT_EQ(moment.path, target);
    char first = 0;
    EXPECT_EQ(pread(moment.targetFd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'a');
    EXPECT_NE(flock(open(target.c_str(), O_RDONLY | O_CLOEXEC), LOCK_EX | LOCK_NB), 0);
    throw FileError(FileErrorCause::kOther, FileOperation::kReplace, target, 0, Leftover::kNothing,
                    "no backup");
  };
  const FileError error = ExpectFailure(target, Pairs({{"b", "X"}}), options);
  EXPECT_EQ(error.leftover(), Leftover::kCompleteTemp);
  EXPECT_EQ(ReadFile(target), "abc");
}

// A file being prepared among many has no name; whoever links it somewhere (its user, through
// /proc) keeps a private file there, not one with the target's mode, prepared ahead or not.
TEST_F(ReplaceInFileTest, FileWithoutANameLinkedElsewhereStaysPrivateThere) {
  for (const bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "attributes given ahead" : "attributes given at the replacement");
    const std::string target = tree.Write("a.txt", "abc");
    const std::string taken = tree / "taken";
    unlink(taken.c_str());
    ASSERT_EQ(chmod(target.c_str(), 0664), 0);
    RewriteOptions options;
    options.anonymousTemp = true;
    PreparedRewrite prepared(target, Pairs({{"b", "B"}}), options, -1);
    if (staged) prepared.Stage();
    prepared.Commit([&](const ReplaceMoment&) {
      // The file written is the one open descriptor to a removed file in the working directory.
      for (int fd = 3; fd < 1024; ++fd) {
        char link[4096];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = readlink(self.c_str(), link, sizeof link - 1);
        if (size <= 0) continue;
        const std::string name(link, static_cast<std::size_t>(size));
        if (name.rfind(tree.path() + "/#", 0) == 0 && name.find("(deleted)") != std::string::npos) {
          ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, taken.c_str(), AT_SYMLINK_FOLLOW), 0);
        }
      }
      ASSERT_TRUE(PathExists(taken));
    });
    EXPECT_EQ(ReadFile(target), "aBc");
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0664u);
    EXPECT_EQ(StatOf(taken).st_mode & 07777, 0600u);
  }
}

// An undo puts given content back through the same path: private temporary file, checks, commit.
TEST_F(ReplaceInFileTest, TransactionPutsGivenContentBack) {
  const std::string target = tree.Write("a.txt", "new content");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  Rewrite rewrite({.path = target});
  rewrite.Begin();
  EXPECT_EQ(rewrite.leftover(), Leftover::kPartialTemp);
  rewrite.Append("old ", 4);
  rewrite.AppendFromTarget(3);
  rewrite.Replace();
  EXPECT_EQ(rewrite.phase(), Rewrite::Phase::kReplaced);
  EXPECT_EQ(ReadFile(target), "old new");
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
  EXPECT_FALSE(PathExists(temp));
}

}  // namespace
}  // namespace mirevo
