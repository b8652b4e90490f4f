// The commit path's system calls made to fail one at a time, in-process, through the real rewrite
// with its sink, temporary file and replacement, and through the run with one and with four files
// in flight. Each case checks what README promises of a failure: the target holds its old content
// or its complete new content, the message names the step, the file and the system's error,
// what the error says it left is what lies on disk (the temporary file incomplete, or with the
// complete new content, or nothing), nothing else is left beside the target or in the working
// directory, and the run fails. Cases the system may retry or route around must succeed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/FailureText.h"
#include "core/backup/Backup.h"
#include "core/base/CommitCalls.h"
#include "core/base/FileError.h"
#include "core/file/ReplaceInFile.h"
#include "core/run/RunReplacement.h"
#include "core/walk/TargetWalk.h"
#include "tests/support/MemoryStreams.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::Pairs;
using testing::PathExists;
using testing::ReadFile;
using testing::ScopedCwd;
using testing::TempTree;

enum class Call {
  kOpen,
  kOpenAt,
  kFstat,
  kFstatAt,
  kFlock,
  kPread,
  kWrite,
  kCopyFileRange,
  kSendfile,
  kFtruncate,
  kClose,
  kRenameAt,
  kRenameAt2,
  kLinkAt,
  kUnlinkAt,
  kFchmod,
  kFchown,
  kAclSetFd,
};

// How a call fails: with an error, or for a write by writing less than asked or nothing.
enum class How { kError, kShort, kNothing };

struct Fault {
  Call call;
  int nth;  // its nth use fails; 0: every use
  int error = 0;
  How how = How::kError;
};

// The real calls but for the faults given. Workers share it, so its counts are guarded.
class FailingCalls : public CommitCalls {
 public:
  explicit FailingCalls(std::vector<Fault> faults)
      : faults_(std::move(faults)), seen_(faults_.size(), 0), hit_(faults_.size(), false) {}

  // Whether every fault was injected at least once.
  bool AllInjected() const {
    std::lock_guard lock(mutex_);
    for (const bool hit : hit_) {
      if (!hit) return false;
    }
    return true;
  }

  int Open(const char* p, int f, mode_t m) const override {
    return Fails(Call::kOpen) ? -1 : CommitCalls::Open(p, f, m);
  }
  int OpenAt(int d, const char* p, int f, mode_t m) const override {
    return Fails(Call::kOpenAt) ? -1 : CommitCalls::OpenAt(d, p, f, m);
  }
  int Fstat(int fd, struct stat* st) const override {
    return Fails(Call::kFstat) ? -1 : CommitCalls::Fstat(fd, st);
  }
  int FstatAt(int d, const char* p, struct stat* st, int f) const override {
    return Fails(Call::kFstatAt) ? -1 : CommitCalls::FstatAt(d, p, st, f);
  }
  int Flock(int fd, int op) const override {
    return Fails(Call::kFlock) ? -1 : CommitCalls::Flock(fd, op);
  }
  ssize_t Pread(int fd, void* b, std::size_t n, off_t o) const override {
    return Fails(Call::kPread) ? -1 : CommitCalls::Pread(fd, b, n, o);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) const override {
    const std::optional<How> how = Failure(Call::kWrite);
    if (!how) return CommitCalls::Write(fd, data, size);
    if (*how == How::kNothing) return 0;
    if (*how == How::kShort) return CommitCalls::Write(fd, data, (size + 1) / 2);
    return -1;
  }
  ssize_t CopyFileRange(int from, loff_t* at, int to, std::size_t size) const override {
    return Fails(Call::kCopyFileRange) ? -1 : CommitCalls::CopyFileRange(from, at, to, size);
  }
  ssize_t Sendfile(int to, int from, off_t* at, std::size_t size) const override {
    return Fails(Call::kSendfile) ? -1 : CommitCalls::Sendfile(to, from, at, size);
  }
  int Ftruncate(int fd, off_t length) const override {
    return Fails(Call::kFtruncate) ? -1 : CommitCalls::Ftruncate(fd, length);
  }
  int Close(int fd) const override {
    if (!Fails(Call::kClose)) return CommitCalls::Close(fd);
    CommitCalls::Close(fd);  // as the system does: the descriptor is gone whatever close says
    errno = error_;
    return -1;
  }
  int RenameAt(int fd, const char* f, int td, const char* t) const override {
    return Fails(Call::kRenameAt) ? -1 : CommitCalls::RenameAt(fd, f, td, t);
  }
  int RenameAt2(int fd, const char* f, int td, const char* t, unsigned flags) const override {
    return Fails(Call::kRenameAt2) ? -1 : CommitCalls::RenameAt2(fd, f, td, t, flags);
  }
  int LinkAt(int fd, const char* f, int td, const char* t, int flags) const override {
    return Fails(Call::kLinkAt) ? -1 : CommitCalls::LinkAt(fd, f, td, t, flags);
  }
  int UnlinkAt(int d, const char* p, int flags) const override {
    return Fails(Call::kUnlinkAt) ? -1 : CommitCalls::UnlinkAt(d, p, flags);
  }
  int Fchmod(int fd, mode_t mode) const override {
    return Fails(Call::kFchmod) ? -1 : CommitCalls::Fchmod(fd, mode);
  }
  int Fchown(int fd, uid_t u, gid_t g) const override {
    return Fails(Call::kFchown) ? -1 : CommitCalls::Fchown(fd, u, g);
  }
  int AclSetFd(int fd, acl_t acl) const override {
    return Fails(Call::kAclSetFd) ? -1 : CommitCalls::AclSetFd(fd, acl);
  }

 private:
  // Counts a use of `call`; where one of the faults strikes it, sets errno and says how.
  std::optional<How> Failure(Call call) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < faults_.size(); ++i) {
      const Fault& fault = faults_[i];
      if (fault.call != call) continue;
      ++seen_[i];
      if (fault.nth != 0 && seen_[i] != fault.nth) continue;
      hit_[i] = true;
      errno = fault.error;
      error_ = fault.error;
      return fault.how;
    }
    return std::nullopt;
  }
  bool Fails(Call call) const { return Failure(call).has_value(); }

  const std::vector<Fault> faults_;
  mutable std::mutex mutex_;
  mutable std::vector<int> seen_;
  mutable std::vector<bool> hit_;
  mutable int error_ = 0;
};

// Where the rewrite runs: the rewrite of one file with the temporary file in a private working
// directory (renamed over the target where it lies) or in a shared one (moved beside the target
// first), with a file without a name as files in flight have, and the run of three files with
// one and with four in flight.
enum Mode : unsigned {
  kPrivate = 1,
  kShared = 2,
  kAnonymous = 4,
  kRun1 = 8,
  kRun4 = 16,
};
constexpr unsigned kOneFile = kPrivate | kShared | kAnonymous;
constexpr unsigned kEvery = kOneFile | kRun1 | kRun4;
constexpr unsigned kNamed = kPrivate | kShared | kRun1;
constexpr unsigned kBeside = kShared | kAnonymous | kRun1 | kRun4;

const char* ModeName(unsigned mode) {
  switch (mode) {
    case kPrivate:
      return "private working directory";
    case kShared:
      return "shared working directory";
    case kAnonymous:
      return "file without a name";
    case kRun1:
      return "run -j1";
    default:
      return "run -j4";
  }
}

// What a case needs of its files.
enum Setup : unsigned {
  kPlain = 0,
  kOtherOwner = 1,  // the target belongs to another user (root only)
  kAccessList = 2,  // the target has an access list with a named user
  kLeftover = 4,    // a leftover of this user's lies under the temporary file's name
  kBackup = 8,      // with a backup directory beside the working directory
};

// What stays under the temporary file's name: what the error says it left, or besides that the
// complete new content (a copy in the working directory the run could not remove), or the
// leftover that lay there before.
enum class Stays { kAsTheErrorSays, kNewContent, kWhatLayThere };

struct Case {
  const char* name;
  std::vector<Fault> faults;
  unsigned modes;
  bool succeeds;
  bool targetNew;                  // on failure: the target holds its new content
  std::vector<std::string> words;  // in the message, besides the path
  unsigned setup = kPlain;
  Stays stays = Stays::kAsTheErrorSays;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"enospc-on-first-write",
       {{Call::kWrite, 1, ENOSPC}},
       kEvery,
       false,
       false,
       {"cannot write the new content of", "No space left on device"}},
      {"enospc-on-third-write",
       {{Call::kWrite, 3, ENOSPC}},
       kEvery,
       false,
       false,
       {"No space left on device"}},
      {"eio-on-second-write",
       {{Call::kWrite, 2, EIO}},
       kEvery,
       false,
       false,
       {"cannot write the new content of", "Input/output error"}},
      {"write-without-progress",
       {{Call::kWrite, 2, 0, How::kNothing}},
       kEvery,
       false,
       false,
       {"the disk is full"}},
      {"eintr-on-write-retried", {{Call::kWrite, 2, EINTR}}, kEvery, true, true, {}},
      {"every-write-short", {{Call::kWrite, 0, 0, How::kShort}}, kEvery, true, true, {}},
      {"kernel-copy-not-offered", {{Call::kCopyFileRange, 0, EXDEV}}, kEvery, true, true, {}},
      {"no-kernel-copy-at-all",
       {{Call::kCopyFileRange, 0, EOPNOTSUPP}, {Call::kSendfile, 0, EINVAL}},
       kEvery,
       true,
       true,
       {}},
      {"enospc-on-kernel-copy",
       {{Call::kCopyFileRange, 1, ENOSPC}},
       kEvery,
       false,
       false,
       {"cannot write the new content of", "No space left on device"}},
      {"eio-on-kernel-copy",
       {{Call::kCopyFileRange, 1, EIO}},
       kEvery,
       false,
       false,
       {"cannot read", "Input/output error"}},
      {"eintr-on-kernel-copy-retried", {{Call::kCopyFileRange, 1, EINTR}}, kEvery, true, true, {}},
      {"target-open-refused",
       {{Call::kOpenAt, 1, EACCES}},
       kEvery,
       false,
       false,
       {"cannot open", "Permission denied"}},
      {"eio-on-stat-of-target",
       {{Call::kFstat, 1, EIO}},
       kEvery,
       false,
       false,
       {"cannot check", "Input/output error"}},
      {"target-lock-held",
       {{Call::kFlock, 1, EWOULDBLOCK}},
       kEvery,
       false,
       false,
       {"cannot lock", "sharing violation: another program holds it locked"}},
      {"temp-lock-held",
       {{Call::kFlock, 2, EWOULDBLOCK}},
       kNamed,
       false,
       false,
       {"cannot create the temporary file for", "is another mirevo running"},
       kLeftover,
       Stays::kWhatLayThere},
      {"temp-not-created",
       {{Call::kOpen, 1, ENOSPC}},
       kEvery,
       false,
       false,
       {"cannot create the temporary file for", "No space left on device"}},
      {"leftover-not-emptied",
       {{Call::kFtruncate, 1, EIO}},
       kNamed,
       false,
       false,
       {"cannot create the temporary file for", "Input/output error"},
       kLeftover,
       Stays::kWhatLayThere},
      {"eio-on-close-of-target",
       {{Call::kClose, 1, EIO}},
       kNamed,
       false,
       true,
       {"cannot close", "Input/output error"}},
      {"eio-on-close-of-temp",
       {{Call::kClose, 2, EIO}},
       kNamed,
       false,
       true,
       {"cannot close", "Input/output error"}},
      // Among files in flight the target, read only, is closed once the object goes; the file
      // written is closed first.
      {"eio-on-close-of-file-without-a-name",
       {{Call::kClose, 1, EIO}},
       kAnonymous | kRun4,
       false,
       true,
       {"cannot close", "Input/output error"}},
      {"eio-on-rename",
       {{Call::kRenameAt, 1, EIO}},
       kEvery,
       false,
       false,
       {"cannot replace", "Input/output error"}},
      {"exdev-on-rename-in-place-goes-beside",
       {{Call::kRenameAt, 1, EXDEV}},
       kPrivate,
       true,
       true,
       {}},
      {"exdev-on-rename-beside",
       {{Call::kRenameAt, 1, EXDEV}},
       kBeside,
       false,
       false,
       {"cannot replace", "Invalid cross-device link"}},
      {"exdev-on-move-beside-copied",
       {{Call::kRenameAt2, 1, EXDEV}},
       kShared | kRun1,
       true,
       true,
       {}},
      {"eio-on-move-beside",
       {{Call::kRenameAt2, 1, EIO}},
       kShared | kRun1,
       false,
       false,
       {"cannot replace", "Input/output error"}},
      {"copy-across-by-hand",
       {{Call::kRenameAt2, 1, EXDEV},
        {Call::kCopyFileRange, 0, EXDEV},
        {Call::kSendfile, 0, EINVAL}},
       kShared | kRun1,
       true,
       true,
       {}},
      {"eio-reading-back-for-copy-across",
       {{Call::kRenameAt2, 1, EXDEV}, {Call::kPread, 1, EIO}},
       kShared | kRun1,
       false,
       false,
       {"cannot copy the new content next to", "Input/output error"}},
      {"copy-across-not-created",
       {{Call::kRenameAt2, 1, EXDEV}, {Call::kOpenAt, 2, EDQUOT}},
       kShared | kRun1,
       false,
       false,
       {"cannot replace", "quota"}},
      // A directory that takes no new name (immutable, say) reads the same whether the new
      // content was to be moved there, linked there or copied there.
      {"no-name-beside-target-by-move",
       {{Call::kRenameAt2, 1, EPERM}},
       kShared | kRun1,
       false,
       false,
       {"cannot replace", "Operation not permitted"}},
      {"no-name-beside-target-by-link-or-copy",
       {{Call::kLinkAt, 1, EPERM}, {Call::kOpenAt, 2, EPERM}},
       kAnonymous,
       false,
       false,
       {"cannot replace", "Operation not permitted"}},
      {"copy-across-stays-in-working-directory",
       {{Call::kRenameAt2, 1, EXDEV}, {Call::kUnlinkAt, 1, EIO}},
       kShared | kRun1,
       false,
       true,
       {"the copy in the working directory stayed behind"},
       kPlain,
       Stays::kNewContent},
      {"link-beside-refused-copied",
       {{Call::kLinkAt, 1, EPERM}},
       kAnonymous | kRun4,
       true,
       true,
       {}},
      {"eio-on-mode",
       {{Call::kFchmod, 1, EIO}},
       kEvery,
       false,
       false,
       {"cannot replace", "Input/output error"}},
      {"owner-not-ours-to-give-group-kept",
       {{Call::kFchown, 1, EPERM}},
       kEvery,
       true,
       true,
       {},
       kOtherOwner},
      {"eio-on-owner",
       {{Call::kFchown, 1, EIO}},
       kEvery,
       false,
       false,
       {"cannot replace", "Input/output error"},
       kOtherOwner},
      {"access-list-not-kept",
       {{Call::kAclSetFd, 1, EOPNOTSUPP}},
       kEvery,
       false,
       false,
       {"its access list cannot be kept: Operation not supported"},
       kAccessList},
      {"backup-link-refused-copied", {{Call::kLinkAt, 1, EPERM}}, kNamed, true, true, {}, kBackup},
      {"backup-copy-disk-full",
       {{Call::kLinkAt, 1, EXDEV}, {Call::kCopyFileRange, 2, ENOSPC}},
       kNamed,
       false,
       false,
       {"its original could not be kept in the backup directory", "No space left on device"},
       kBackup},
  };
  return cases;
}

// The target: an unchanged first part longer than an output block (copied from the target as it
// is), then about 700 KB in which the pair grows the text, written in several blocks.
std::string OldContent(int file) {
  std::string text = "an unchanged start of file " + std::to_string(file) + "\n";
  text += std::string(600000, '.') + "\n";
  for (int i = 0; i < 30000; ++i) text += "alpha beta gamma delta\n";
  return text;
}

std::string NewContent(int file) {
  return testing::ReplaceAll(OldContent(file), "alpha", "ALPHA-GROWS-LONGER");
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

class CommitFaultTest : public ::testing::TestWithParam<Case> {
 protected:
  TempTree tree;
  ScopedCwd cwd{tree.MakeDir("cwd")};
  const std::string workDir = tree / "cwd";
  const std::string targetDir = tree.MakeDir("t");
  const std::string backupDir = tree / "backup";
  const std::string temp = workDir + "/" + kTempFileName;

  // Lays out `files` targets as the case needs them; false where this system cannot.
  bool LayOut(const Case& c, int files) {
    for (int i = 0; i < files; ++i) {
      const std::string path = tree.Write("t/f" + std::to_string(i) + ".txt", OldContent(i));
      if ((c.setup & kOtherOwner) != 0 && chown(path.c_str(), 4321, 4321) != 0) return false;
      if ((c.setup & kAccessList) != 0) {
        acl_t acl = acl_from_text("u::rw-,u:4321:r--,g::r--,m::r--,o::---");
        const bool set = acl != nullptr && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
        if (acl != nullptr) acl_free(acl);
        if (!set) return false;
      }
    }
    if ((c.setup & kLeftover) != 0) testing::WriteFile(temp, "what a killed run left");
    return true;
  }

  std::vector<std::string> Targets(int files) const {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) paths.push_back(targetDir + "/f" + std::to_string(i) + ".txt");
    return paths;
  }

  // Runs the case in `mode`; returns the error, if any.
  std::optional<FileError> RunIn(const Case& c, unsigned mode, const FailingCalls& calls) {
    RunOptions options;
    options.calls = &calls;
    options.anonymousTemp = mode == kAnonymous;
    std::optional<RunBackup> backup;
    if ((c.setup & kBackup) != 0) {
      backup.emplace(backupDir, &calls);
      options.tee = &*backup;
      options.beforeReplace = [&](const ReplaceMoment& moment) {
        backup->BeforeReplace(moment);
        backup->FileDone();
      };
    }
    try {
      if ((mode & kOneFile) != 0) {
        ReplaceInFile(Targets(1)[0], Pairs({{"alpha", "ALPHA-GROWS-LONGER"}}), options);
      } else {
        RunParameters parameters;
        parameters.targetDir = targetDir;
        parameters.targetPattern = "*.txt";
        options.jobs = mode == kRun1 ? 1 : 4;
        struct Quiet : RunObserver {
          void OnRunStep(const std::string&, const std::string&) override {}
          void OnRunComplete() override {}
        } observer;
        RunReplacement(parameters, Pairs({{"alpha", "ALPHA-GROWS-LONGER"}}), observer, options);
      }
    } catch (const FileError& error) {
      return error;
    }
    return std::nullopt;
  }
};

TEST_P(CommitFaultTest, TargetIntactMessageNamesTheStepNothingElseLeft) {
  const Case& c = GetParam();
  for (const unsigned mode : {kPrivate, kShared, kAnonymous, kRun1, kRun4}) {
    if ((c.modes & mode) == 0) continue;
    SCOPED_TRACE(ModeName(mode));
    // Each mode on fresh files.
    for (const std::string& name : Entries(targetDir)) unlink((targetDir + "/" + name).c_str());
    unlink(temp.c_str());
    ASSERT_EQ(system(("rm -rf '" + backupDir + "'").c_str()), 0);
    ASSERT_EQ(chmod(workDir.c_str(), mode == kPrivate ? 0700 : 0755), 0);
    const int files = (mode & kOneFile) != 0 ? 1 : 3;
    if (!LayOut(c, files)) GTEST_SKIP() << "this system cannot lay out the case's files";
    const std::vector<std::string> targets = Targets(files);
    // The walk's order: the files before the failing one are done, those after it untouched.
    std::vector<std::string> order = targets;
    if (files > 1) {
      RunParameters parameters;
      parameters.targetDir = targetDir;
      parameters.targetPattern = "*.txt";
      order = CollectTargetFiles(parameters);
    }

    const FailingCalls calls(c.faults);
    const std::optional<FileError> error = RunIn(c, mode, calls);
    ASSERT_TRUE(calls.AllInjected()) << "a fault was never injected: the case tests nothing";

    std::size_t failing = order.size();
    Leftover leftover = Leftover::kNothing;
    if (c.succeeds) {
      EXPECT_FALSE(error) << error->what();
    } else {
      ASSERT_TRUE(error) << "the run did not fail";
      leftover = error->leftover();
      const std::string text = error->what();
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (error->path() == order[i]) failing = i;
      }
      ASSERT_LT(failing, order.size()) << "the message names no target: " << text;
      EXPECT_NE(text.find("'" + order[failing] + "'"), std::string::npos) << text;
      for (const std::string& word : c.words) {
        EXPECT_NE(text.find(word), std::string::npos) << "'" << word << "' not in: " << text;
      }
      EXPECT_EQ(leftover == Leftover::kTargetReplaced, c.targetNew) << text;
      // What the user reads says the same as the error.
      const std::string described = DescribeFailure(*error, order[failing], workDir);
      EXPECT_NE(described.find(text), std::string::npos);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int file =
          static_cast<int>(std::find(targets.begin(), targets.end(), order[i]) - targets.begin());
      const bool done = i < failing || (i == failing && leftover == Leftover::kTargetReplaced);
      EXPECT_EQ(ReadFile(order[i]), done ? NewContent(file) : OldContent(file)) << order[i];
    }

    // What the error says it left lies there, and nothing else.
    std::set<std::string> expected(targets.begin(), targets.end());
    std::set<std::string> there;
    for (const std::string& name : Entries(targetDir)) there.insert(targetDir + "/" + name);
    EXPECT_EQ(there, expected) << "something was left beside the targets";
    if (c.stays == Stays::kNewContent) leftover = Leftover::kCompleteTemp;
    const bool tempLeft = leftover == Leftover::kPartialTemp ||
                          leftover == Leftover::kCompleteTemp || c.stays == Stays::kWhatLayThere;
    EXPECT_EQ(Entries(workDir),
              tempLeft ? std::set<std::string>{kTempFileName} : std::set<std::string>{});
    if (tempLeft) {
      const int file = static_cast<int>(std::find(targets.begin(), targets.end(), order[failing]) -
                                        targets.begin());
      const std::string content = ReadFile(temp);
      const std::string whole = NewContent(file);
      if (c.stays == Stays::kWhatLayThere) {
        EXPECT_EQ(content, "what a killed run left");
      } else if (leftover == Leftover::kCompleteTemp) {
        EXPECT_TRUE(content == whole) << "the temporary file is not the complete new content";
      } else {
        EXPECT_TRUE(content.size() < whole.size() && whole.compare(0, content.size(), content) == 0)
            << "the temporary file is not a start of the new content";
      }
      // What the run leaves is private; what it found there is not its to change.
      struct stat st {};
      ASSERT_EQ(lstat(temp.c_str(), &st), 0);
      if (c.stays != Stays::kWhatLayThere) {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
      EXPECT_EQ(st.st_uid, geteuid());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommitFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace mirevo
