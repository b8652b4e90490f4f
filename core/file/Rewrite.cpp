#include "core/file/Rewrite.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/FileIo.h"
#include "core/base/Path.h"
#include "core/file/FileState.h"
#include "core/file/RewriteCommon.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

namespace {

constexpr char kHeldUnderAnotherName[] =
    "sharing violation: this run holds it open under another of its names (a hard link made "
    "during the run?)";

constexpr char kDirectoryImmutable[] = "its directory is immutable (chattr +i)";

constexpr char kDirectoryAppendOnly[] =
    "its directory is append-only (chattr +a), where no file can be replaced";

// The working directory as the user knows it, for a message.
std::string WorkingDirectoryNamed() {
  try {
    return "'" + CurrentDirectory() + "'";
  } catch (const FileError&) {
    return "(unknown)";
  }
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

Rewrite::Rewrite(RewriteSetup setup)
    : calls_(CallsOrReal(setup.calls)),
      journal_(setup.journal),
      path_(std::move(setup.path)),
      directory_(setup.directoryFd >= 0 ? setup.directoryFd : AT_FDCWD),
      name_(setup.directoryFd >= 0 ? SplitLastComponent(path_).name.data() : path_.c_str()),
      stop_(setup.stop),
      workingDirectory_(setup.workingDirectory != nullptr ? *setup.workingDirectory
                                                          : WorkingDirectoryState{}),
      workingDirectoryKnown_(setup.workingDirectory != nullptr),
      anonymous_(setup.anonymous) {
  Run([&] { OpenTarget(setup.keepAccessTime, setup.lookOnly); });
}

Rewrite::~Rewrite() = default;

Leftover Rewrite::leftover() const {
  switch (phase_) {
    case Phase::kOpened:
      return Leftover::kNothing;
    case Phase::kStreaming:
      return tempNamed_ ? Leftover::kPartialTemp : Leftover::kNothing;
    case Phase::kComplete:
      return tempNamed_ ? Leftover::kCompleteTemp : Leftover::kNothingKept;
    case Phase::kReplaced:
      return Leftover::kTargetReplaced;
  }
  return Leftover::kNothing;
}

// Every failure of a step leaves with what the phase it happened in leaves behind.
template <class Step>
void Rewrite::Run(Step&& step) {
  try {
    step();
  } catch (const FileError& error) {
    throw error.WithLeftover(leftover());
  }
}

void Rewrite::OpenTarget(bool keepAccessTime, bool lookOnly) {
  // O_NONBLOCK: a FIFO swapped in for the file must not hang the open; it is refused below.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Mail readers take the access time to tell read mail from new.
  target_ = FileDescriptor(
      calls_.OpenAt(directory_, name_, kFlags | (keepAccessTime ? O_NOATIME : 0), 0));
  if (target_.get() < 0 && keepAccessTime && errno == EPERM) {
    target_ = FileDescriptor(calls_.OpenAt(directory_, name_, kFlags, 0));
  }
  if (target_.get() < 0) {
    if (errno == ELOOP) {
      Refuse(FileErrorCause::kNotRegularFile, FileOperation::kOpen, path_, errno,
             "it is now a symbolic link, not a regular file");
    }
    throw FileError::FromErrno(FileOperation::kOpen, path_, errno);
  }
  if (calls_.Fstat(target_.get(), &targetState_) != 0) {
    throw FileError::FromErrno(FileOperation::kCheck, path_, errno);
  }
  if (!S_ISREG(targetState_.st_mode)) {
    Refuse(FileErrorCause::kNotRegularFile, FileOperation::kOpen, path_, 0,
           "it is not a regular file");
  }
  LockTarget(lookOnly);
}

// A lock that this process holds through another name of the file is no other program's. A look
// goes on without the lock then, as that name lets go before this one's turn comes.
void Rewrite::LockTarget(bool look) {
  for (int attempt = 0;; ++attempt) {
    if (calls_.Flock(target_.get(), LOCK_EX | LOCK_NB) == 0) return;
    const int lockError = errno;
    if (lockError != EWOULDBLOCK) {
      throw FileError::FromErrno(FileOperation::kLock, path_, lockError);
    }
    const LockHolder holder = FlockHolder(targetState_);
    if (holder == LockHolder::kThisProcess && look) return;
    if (holder == LockHolder::kThisProcess) {
      Refuse(FileErrorCause::kSharingViolation, FileOperation::kLock, path_, lockError,
             kHeldUnderAnotherName);
    }
    // Let go between the two calls: a look tries again.
    if (holder == LockHolder::kAnother || !look || attempt == 3) {
      throw FileError::FromErrno(FileOperation::kLock, path_, lockError);
    }
  }
}

void Rewrite::Begin() {
  Run([&] { anonymous_ ? OpenAnonymousTemp() : OpenTemp(); });
  phase_ = Phase::kStreaming;
  written_ = 0;
}

void Rewrite::ReadWritten(ByteSink& sink) const {
  const std::size_t blockSize =
      std::min<std::uint64_t>(std::max<std::uint64_t>(written_, 1), 1 << 20);
  if (!ReadBlocks(calls_, temp_.get(), 0, blockSize, [&](const char* data, std::size_t size) {
        sink.Write(data, size);
        return true;
      })) {
    throw FileError::FromErrno(FileOperation::kRead, path_, errno);
  }
}

void Rewrite::Append(const char* data, std::size_t size) {
  Run([&] { WriteAll(temp_.get(), data, size, FileOperation::kWrite, path_, calls_); });
  written_ += size;
}

void Rewrite::AppendFromTarget(std::uint64_t length) {
  Run([&] {
    ByteCopy copy;
    copy.from = target_.get();
    copy.to = temp_.get();
    copy.length = length;
    copy.path = &path_;
    if (CopyBytes(copy, calls_) != length) {
      Refuse(FileErrorCause::kSharingViolation, FileOperation::kRead, path_, 0,
             reason::kChangedMeanwhile);
    }
  });
  written_ += length;
}

void Rewrite::AppendFile(int fd, std::size_t blockSize,
                         const std::function<void(const char*, std::size_t)>& see) {
  Run([&] {
    ByteCopy copy;
    copy.from = fd;
    copy.to = temp_.get();
    copy.blockSize = blockSize;
    copy.path = &path_;
    copy.see = see;
    written_ += CopyBytes(copy, calls_);
  });
}

void Rewrite::RecordPlaced(const struct stat& file, const std::string& name) const {
  if (journal_ != nullptr) {
    journal_->RecordPlaced(path_, SplitLastComponent(name).name, file, written_);
  }
}

void Rewrite::StopIfRequested() const {
  if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw RunInterrupted();
}

// Other programs ignore advisory locks: if one wrote to the target meanwhile, its content wins.
// One stat of the name tells whether it still names the file that was read and whether that
// file changed: its size, modification time, or change time (which a write that restores the
// modification time, a chmod or a chown all move).
void Rewrite::CheckUnchanged(const struct stat& expected) const {
  struct stat now;
  if (calls_.FstatAt(directory_, name_, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, expected) || now.st_size != expected.st_size ||
      !SameTime(now.st_mtim, expected.st_mtim) || !SameTime(now.st_ctim, expected.st_ctim)) {
    Refuse(FileErrorCause::kSharingViolation, FileOperation::kReplace, path_, 0,
           reason::kChangedMeanwhile);
  }
}

// Linux lets anyone with a writable directory replace a file they may not write; the target's
// own write permission decides instead, as users expect of a read-only file.
static bool TargetIsReadOnly(int directory, const char* name, const struct stat& state) {
  if (EffectiveUser() == 0) return (state.st_mode & 0222) == 0;
  return ::faccessat(directory, name, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

static FileError ReadOnlyError(const std::string& path) {
  return FileError(FileErrorCause::kAccessDenied, FileOperation::kReplace, path, EACCES,
                   Leftover::kNothing, "it is read-only");
}

// The directory holding the target, open for a look at it: `directory` itself where the target is
// reached from it, otherwise opened into `own`; negative where it cannot be opened.
static int TargetDirectory(int directory, const std::string& path, FileDescriptor& own) {
  if (directory != AT_FDCWD) return directory;
  const std::string parent(SplitLastComponent(path).directory);
  own = FileDescriptor(::open(parent.empty() ? "." : parent.c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  return own.get();
}

std::optional<FileError> Rewrite::ReplaceBlocker(DirectoryFacts* facts) {
  const auto refused = [&](FileErrorCause cause, int error, const std::string& reason,
                           FileOperation operation = FileOperation::kReplace) {
    return FileError(cause, operation, path_, error, Leftover::kNothing, reason);
  };
  FileDescriptor own;
  const int directory = TargetDirectory(directory_, path_, own);
  // Only what was learned through the same open directory is taken again.
  const bool keep = facts != nullptr && directory_ >= 0;
  DirectoryFacts learned;
  if (keep && facts->known) {
    learned = *facts;
  } else {
    if (directory >= 0) {
      learned.mount = MountOf(directory);
      learned.flags = InodeFlags(directory);
    }
    const std::string parent(directory_ == AT_FDCWD ? SplitLastComponent(path_).directory : ".");
    learned.writable = EffectiveUser() == 0 ||
                       ::faccessat(directory_, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ||
                       errno != EACCES;
    learned.known = true;
    if (keep) *facts = learned;
  }
  // A new file is made on the target's file system: linked there, or copied where the working
  // directory lies on another.
  const MountState mount = learned.mount;
  if (mount.readOnly) {
    return refused(FileErrorCause::kAccessDenied, EROFS,
                   "it lies on a file system mounted read-only");
  }
  if (mount.noFreeInodes) {
    return refused(FileErrorCause::kDiskFull, ENOSPC,
                   "its file system has no room for another file (no free inode)");
  }
  const int flags = InodeFlags(target_.get());
  if ((flags & FS_IMMUTABLE_FL) != 0) {
    return refused(FileErrorCause::kAccessDenied, EPERM, "it is immutable (chattr +i)");
  }
  if ((flags & FS_APPEND_FL) != 0) {
    return refused(FileErrorCause::kAccessDenied, EPERM, "it is append-only (chattr +a)");
  }
  if (TargetIsReadOnly(directory_, name_, targetState_)) return ReadOnlyError(path_);
  if (IsMountPoint(target_.get())) {
    return refused(FileErrorCause::kOther, EBUSY, "another file is mounted on it");
  }
  // The new content takes the target's place under a name of its own beside it first.
  if (directory >= 0) {
    if ((learned.flags & FS_IMMUTABLE_FL) != 0) {
      return refused(FileErrorCause::kAccessDenied, EPERM, kDirectoryImmutable);
    }
    if ((learned.flags & FS_APPEND_FL) != 0) {
      return refused(FileErrorCause::kAccessDenied, EPERM, kDirectoryAppendOnly);
    }
  }
  if (!learned.writable) {
    return refused(FileErrorCause::kAccessDenied, EACCES, "its directory may not be written");
  }
  // In a sticky directory only the file's owner, the directory's, or a holder of CAP_FOWNER may
  // replace a file, whoever may write it.
  struct stat parentState;
  if (directory >= 0 && targetState_.st_uid != EffectiveUser() &&
      ::fstat(directory, &parentState) == 0 && (parentState.st_mode & S_ISVTX) != 0 &&
      parentState.st_uid != EffectiveUser() && !HasCapability(CAP_FOWNER)) {
    return refused(FileErrorCause::kAccessDenied, EPERM,
                   "it is another user's, in a sticky directory (chmod +t) that is not yours: "
                   "only its owner may replace it");
  }
  using NewFile = WorkingDirectoryState::NewFile;
  switch (WorkingDirectory().newFile) {
    case NewFile::kCanBeMade:
      break;
    case NewFile::kReadOnlyMount:
      return refused(FileErrorCause::kAccessDenied, EROFS,
                     "the working directory " + WorkingDirectoryNamed() +
                         " lies on a file system mounted read-only",
                     FileOperation::kCreateTemp);
    case NewFile::kNoFreeInodes:
      return refused(FileErrorCause::kDiskFull, ENOSPC,
                     "the working directory " + WorkingDirectoryNamed() +
                         " lies on a file system with no room for another file (no free inode)",
                     FileOperation::kCreateTemp);
    case NewFile::kImmutable:
      return refused(
          FileErrorCause::kAccessDenied, EPERM,
          "the working directory " + WorkingDirectoryNamed() + " is immutable (chattr +i)",
          FileOperation::kCreateTemp);
    case NewFile::kNotWritable:
      return refused(FileErrorCause::kAccessDenied, EACCES,
                     "the working directory " + WorkingDirectoryNamed() +
                         " may not be written: run mirevo from a directory you may write to",
                     FileOperation::kCreateTemp);
  }
  return std::nullopt;
}

// A directory that is append-only takes a new name but lets none go, so a file made there for the
// replacement could be neither renamed over the target nor taken back: none is made.
std::optional<FileError> Rewrite::DirectoryRefusal() const {
  FileDescriptor own;
  const int directory = TargetDirectory(directory_, path_, own);
  const int flags = directory >= 0 ? InodeFlags(directory) : 0;
  if ((flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0) return std::nullopt;
  return FileError(FileErrorCause::kAccessDenied, FileOperation::kReplace, path_, EPERM,
                   Leftover::kNothing,
                   (flags & FS_APPEND_FL) != 0 ? kDirectoryAppendOnly : kDirectoryImmutable);
}

const WorkingDirectoryState& Rewrite::WorkingDirectory() {
  if (!workingDirectoryKnown_) {
    workingDirectory_ = WorkingDirectoryState::Inspect();
    workingDirectoryKnown_ = true;
  }
  return workingDirectory_;
}

void Rewrite::Replace(const std::function<void(const ReplaceMoment&)>& beforeReplace) {
  phase_ = Phase::kComplete;
  try {
    CheckAndCommit(beforeReplace);
  } catch (const FileError& error) {
    // The complete new content is kept where users look for it.
    if (anonymous_ && phase_ == Phase::kComplete && !tempNamed_ && KeepUnderTempName()) {
      tempNamed_ = true;
      throw error.WithLeftover(leftover());
    }
    throw;
  }
}

void Rewrite::CheckAndCommit(const std::function<void(const ReplaceMoment&)>& beforeReplace) {
  Run([&] {
    try {
      CheckUnchanged(targetState_);
    } catch (const FileError&) {
      // A chmod moves the change time as a write does: a file made read-only since it was read
      // is told as one made so before, whenever it was read.
      struct stat now;
      if (calls_.FstatAt(directory_, name_, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(now, targetState_) && now.st_size == targetState_.st_size &&
          SameTime(now.st_mtim, targetState_.st_mtim) && TargetIsReadOnly(directory_, name_, now)) {
        throw ReadOnlyError(path_);
      }
      throw;
    }
    if (staged_ ? stagedReadOnly_ : TargetIsReadOnly(directory_, name_, targetState_)) {
      throw ReadOnlyError(path_);
    }
    checkedState_ = targetState_;
    if (beforeReplace) {
      beforeReplace(ReplaceMoment{path_, target_.get(), targetState_});
      // The hook may have changed the change time itself (a backup by hard link): the copy
      // across file systems is checked against the state after it.
      if (calls_.Fstat(target_.get(), &checkedState_) != 0) {
        throw FileError::FromErrno(FileOperation::kCheck, path_, errno);
      }
    }
    CommitByName();
    // The target stays open and locked until here, so a writer that honours locks cannot slip
    // in between the check and the rename. Among many files in flight its last close, which
    // frees the old content, is left to whoever drops this object, off the committing thread.
    if (!anonymous_ && calls_.Close(target_.Release()) != 0) {
      throw FileError::FromErrno(FileOperation::kClose, path_, errno);
    }
    if (calls_.Close(temp_.Release()) != 0) {
      throw FileError::FromErrno(FileOperation::kClose, path_, errno);
    }
  });
}

void Rewrite::Stage() {
  if (!anonymous_ || phase_ != Phase::kStreaming || tempState_.st_dev != targetState_.st_dev) {
    return;
  }
  staged_ = true;
  stagedReadOnly_ = TargetIsReadOnly(directory_, name_, targetState_);
  stagedDirectoryRefusal_ = DirectoryRefusal();
  try {
    ApplyAttributes(temp_.get());
  } catch (const FileError& error) {
    stageFailure_ = error;
  }
}

void Rewrite::Discard() {
  if (phase_ == Phase::kOpened || phase_ == Phase::kReplaced || !tempNamed_) return;
  RemoveTempName();
  tempNamed_ = false;
}

void Rewrite::Release() {
  Discard();
  target_ = FileDescriptor();
  temp_ = FileDescriptor();
}

}  // namespace mirevo
