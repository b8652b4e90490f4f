#include "core/file/Rewrite.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/FileIo.h"
#include "core/base/Path.h"
#include "core/file/FileState.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The process's effective user; asked once, as it never changes.
uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// Whether a file may be linked by its descriptor alone (AT_EMPTY_PATH), which takes the right to
// search any directory; without it the link goes through /proc, which costs a path walk.
bool LinksByDescriptor() {
  static const bool may = HasCapability(CAP_DAC_READ_SEARCH);
  return may;
}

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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How many names the open file has; 0 where that cannot be told, which no caller takes for one.
nlink_t LinkCount(const CommitCalls& calls, int fd) {
  struct stat st;
  return calls.Fstat(fd, &st) == 0 ? st.st_nlink : 0;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

[[noreturn]] void Refuse(FileErrorCause cause, FileOperation operation, const std::string& path,
                         int systemError, std::string detail) {
  throw FileError(cause, operation, path, systemError, Leftover::kNothing, std::move(detail));
}

// Removes a file beside the target unless it became the target.
class SiblingGuard {
 public:
  SiblingGuard(const CommitCalls& calls, int directory, std::string name)
      : calls_(calls), directory_(directory), name_(std::move(name)) {}
  ~SiblingGuard() { Remove(); }
  SiblingGuard(const SiblingGuard&) = delete;
  SiblingGuard& operator=(const SiblingGuard&) = delete;
  const char* name() const { return name_.c_str(); }
  void Committed() { committed_ = true; }
  // Removes the file now; false, with errno set, where it stays.
  bool Remove() {
    if (committed_) return true;
    committed_ = true;
    return calls_.UnlinkAt(directory_, name_.c_str(), 0) == 0;
  }

 private:
  const CommitCalls& calls_;
  int directory_;
  std::string name_;
  bool committed_ = false;
};

// The names of the file's extended attributes, each ended by a NUL; empty where it has none or
// they cannot be listed.
std::vector<char> AttributeNames(int fd) {
  std::vector<char> names(1024);
  ssize_t size;
  while ((size = ::flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(names.size() * 4);
  }
  names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return names;
}

// A fresh name for a file beside the target, as reached from the target's directory descriptor:
// ".mirevo-new-" and six random letters, in the target's directory.
std::string SiblingName(std::string_view targetName, bool fromCwd) {
  static thread_local std::minstd_rand random(std::random_device{}());
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".mirevo-new-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  if (!fromCwd) return name;
  return JoinPath(std::string(SplitLastComponent(targetName).directory), name);
}

// Calls `place` with fresh names beside the target until it succeeds, or fails for another reason
// than the name being taken. Returns the name it succeeded with, or an empty one with errno set.
template <class Place>
std::string UnderFreshName(std::string_view targetName, bool fromCwd, Place&& place) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = SiblingName(targetName, fromCwd);
    if (place(name.c_str())) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

WorkingDirectoryState WorkingDirectoryState::Inspect() {
  WorkingDirectoryState state;
  const ssize_t size = ::getxattr(".", "system.posix_acl_default", nullptr, 0);
  state.defaultAcl =
      size > 0 || (size < 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
  // With the group bits clear, an access list's mask grants its named entries nothing; only the
  // owner and root may then search, list or change the directory.
  struct stat st;
  state.privateToUser =
      ::stat(".", &st) == 0 && st.st_uid == EffectiveUser() && (st.st_mode & 077) == 0;
  const FileDescriptor here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (here.get() >= 0) {
    const MountState mount = MountOf(here.get());
    if (mount.readOnly) {
      state.newFile = NewFile::kReadOnlyMount;
    } else if (mount.noFreeInodes) {
      state.newFile = NewFile::kNoFreeInodes;
    } else if ((InodeFlags(here.get()) & FS_IMMUTABLE_FL) != 0) {
      state.newFile = NewFile::kImmutable;
    } else if (::faccessat(here.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
      state.newFile = NewFile::kNotWritable;
    }
  }
  return state;
}

Rewrite::Rewrite(std::string path, int directoryFd, const std::atomic<bool>* stop,
                 const WorkingDirectoryState* workingDirectory, bool readOnly, bool anonymous,
                 const CommitCalls* calls, InFlightJournal* journal)
    : calls_(CallsOrReal(calls)),
      journal_(journal),
      path_(std::move(path)),
      directory_(directoryFd >= 0 ? directoryFd : AT_FDCWD),
      name_(directoryFd >= 0 ? SplitLastComponent(path_).name.data() : path_.c_str()),
      stop_(stop),
      workingDirectory_(workingDirectory != nullptr ? *workingDirectory : WorkingDirectoryState{}),
      workingDirectoryKnown_(workingDirectory != nullptr),
      anonymous_(anonymous) {
  Run([&] { OpenTarget(readOnly); });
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

void Rewrite::OpenTarget(bool readOnly) {
  // O_NONBLOCK: a FIFO swapped in for the file must not hang the open; it is refused below.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // A look that changes nothing should not move the access time either: mail readers take it to
  // tell read mail from new.
  target_ =
      FileDescriptor(calls_.OpenAt(directory_, name_, kFlags | (readOnly ? O_NOATIME : 0), 0));
  if (target_.get() < 0 && readOnly && errno == EPERM) {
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
  LockTarget(readOnly);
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

// The temporary file's name and place are fixed and the working directory may be shared, so
// nothing planted there is followed or written through.
void Rewrite::OpenTemp() {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  FileDescriptor fd(calls_.Open(kTempFileName, kFlags, 0600));
  if (fd.get() < 0 && errno == EACCES) {
    if (MakeOwnLeftoverWritable()) {
      fd = FileDescriptor(calls_.Open(kTempFileName, kFlags, 0600));
    } else {
      errno = EACCES;
    }
  }
  struct stat& st = tempState_;
  if (fd.get() < 0) {
    const int openError = errno;
    const bool there = ::lstat(kTempFileName, &st) == 0;
    // The target itself under the temporary name may refuse this open (it need not be writable);
    // that is still a sharing violation.
    if (there && SameFile(st, targetState_)) {
      Refuse(FileErrorCause::kSharingViolation, FileOperation::kCreateTemp, path_, 0,
             reason::kTempIsTarget);
    }
    if (there && S_ISLNK(st.st_mode)) {
      Refuse(FileErrorCause::kNotRegularFile, FileOperation::kCreateTemp, path_, openError,
             "a symbolic link stands under the temporary file's name; remove it");
    }
    // In a sticky directory the system refuses to open another user's FIFO or file that was
    // planted there; that is no matter of this user's rights.
    if (there && openError != EISDIR && (!S_ISREG(st.st_mode) || st.st_uid != EffectiveUser())) {
      Refuse(FileErrorCause::kNotRegularFile, FileOperation::kCreateTemp, path_, openError,
             S_ISREG(st.st_mode)
                 ? "a file of another user stands under the temporary file's name; remove it"
                 : reason::kTempNotRegular);
    }
    if (there && openError == EACCES && st.st_nlink > 1) {
      Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, path_, 0,
             reason::kTempHasLinks);
    }
    // Only where its mode could not be put right (no /proc).
    if (there && openError == EACCES && (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, path_, 0,
             std::string("the existing temporary file is yours, but its mode ") + mode +
                 " does not let you read and write it; remove it");
    }
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, openError);
  }
  if (calls_.Fstat(fd.get(), &st) != 0) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  }
  if (SameFile(st, targetState_)) {
    Refuse(FileErrorCause::kSharingViolation, FileOperation::kCreateTemp, path_, 0,
           reason::kTempIsTarget);
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(FileErrorCause::kNotRegularFile, FileOperation::kCreateTemp, path_, 0,
           reason::kTempNotRegular);
  }
  if (st.st_nlink > 1) {
    Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, path_, 0,
           reason::kTempHasLinks);
  }
  // In a private working directory only this user's runs put files: root's, killed after giving
  // the file written its target's owner, leaves one of another owner.
  if (st.st_uid != EffectiveUser() && !(EffectiveUser() == 0 && WorkingDirectory().privateToUser)) {
    Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, path_, 0,
           "the existing temporary file belongs to another user; remove it");
  }
  if (calls_.Flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    Refuse(CauseFromErrno(lockError), FileOperation::kCreateTemp, path_, lockError,
           lockError == EWOULDBLOCK
               ? "the temporary file is in use (is another mirevo running in this directory?)"
               : std::strerror(lockError));
  }
  if (st.st_size != 0 || (st.st_mode & 07777) != 0600 || st.st_uid != EffectiveUser()) {
    // A leftover, which a killed run may have given its target's owner, mode, access list and
    // attributes.
    st.st_uid = EffectiveUser();
    st.st_gid = ::getegid();
    MakePrivate(fd.get());
    if (calls_.Fstat(fd.get(), &st) != 0) {
      throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
    }
  } else if (WorkingDirectory().defaultAcl && calls_.Fremovexattr(fd.get(), kAccessAcl) != 0 &&
             errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
    // A working directory's default access list would make the new file readable by others, and
    // would travel with it to the target.
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  }
  // A file just created is already private and empty; only a leftover needs these calls.
  if ((st.st_mode & 07777) != 0600) {
    if (calls_.Fchmod(fd.get(), 0600) != 0) {
      throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
    }
    st.st_mode = (st.st_mode & ~07777) | 0600;
  }
  if (st.st_size != 0 && calls_.Ftruncate(fd.get(), 0) != 0) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  }
  temp_ = std::move(fd);
  tempNamed_ = true;
}

// Nobody can reach a file without a name, so nothing planted can stand in its way; it is private
// from the start but for an access list the working directory hands down.
void Rewrite::OpenAnonymousTemp() {
  FileDescriptor fd(calls_.Open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  if (calls_.Fstat(fd.get(), &tempState_) != 0) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  }
  if (WorkingDirectory().defaultAcl && calls_.Fremovexattr(fd.get(), kAccessAcl) != 0 &&
      errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, path_, errno);
  }
  temp_ = std::move(fd);
  tempNamed_ = false;
}

bool Rewrite::KeepUnderTempName() {
  MakePrivate(temp_.get());
  if (LinkWritten(AT_FDCWD, kTempFileName)) return true;
  if (errno != EEXIST) return false;
  // A leftover of this user's goes, as the next run would have reused it; anything else there
  // stays as it is.
  struct stat st;
  if (::lstat(kTempFileName, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != EffectiveUser() ||
      st.st_nlink != 1) {
    return false;
  }
  const std::string fresh = UnderFreshName(kTempFileName, /*fromCwd=*/false, [&](const char* name) {
    return LinkWritten(AT_FDCWD, name);
  });
  if (fresh.empty()) return false;
  if (calls_.RenameAt(AT_FDCWD, fresh.c_str(), AT_FDCWD, kTempFileName) != 0) {
    calls_.UnlinkAt(AT_FDCWD, fresh.c_str(), 0);
    return false;
  }
  return true;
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

// A leftover of this user's own that its mode closes to them (a chmod, or a target's mode that a
// killed run gave it) cannot be opened for writing to be reused. Its mode is put right through
// an O_PATH descriptor, which follows no link and needs no permission on the file, once that
// descriptor is checked to be this user's regular file with no other name; so nothing planted
// under the name is changed, and the open that follows checks what it gets as any other.
// Returns whether the mode was changed.
bool Rewrite::MakeOwnLeftoverWritable() const {
  const FileDescriptor fd(::open(kTempFileName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != EffectiveUser() || st.st_nlink != 1 || SameFile(st, targetState_)) {
    return false;
  }
  // fchmod refuses an O_PATH descriptor; its entry in /proc reaches the very same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  return ::chmod(self.c_str(), 0600) == 0;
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

// Anyone who may write the working directory, or owns it, can take the temporary name over at
// any moment; beside the target only those who could replace the target anyway can. So the file
// is moved beside the target under a private name first, checked there to be the file written,
// and only then given the target's attributes and renamed over it.
void Rewrite::CommitByName() {
  // A file without a name is linked beside the target at once.
  if (anonymous_) {
    // A file staged on a worker had its directory looked at there, off this thread.
    if (const std::optional<FileError> refusal =
            staged_ ? stagedDirectoryRefusal_ : DirectoryRefusal()) {
      throw *refusal;
    }
    return CommitBeside(/*copy=*/tempState_.st_dev != targetState_.st_dev);
  }
  if (WorkingDirectory().privateToUser && tempState_.st_dev == targetState_.st_dev &&
      CommitInPlace()) {
    return;
  }
  if (const std::optional<FileError> refusal = DirectoryRefusal()) throw *refusal;
  const std::string sibling = UnderFreshName(path_, directory_ == AT_FDCWD, [&](const char* name) {
    RecordPlaced(tempState_, name);
    return calls_.RenameAt2(AT_FDCWD, kTempFileName, directory_, name, RENAME_NOREPLACE) == 0;
  });
  if (sibling.empty()) {
    const int renameError = errno;
    if (renameError == EXDEV) return CommitBeside(/*copy=*/true);
    // Moved away by another program, or a file system that cannot rename without replacing.
    if (renameError == ENOENT || renameError == EINVAL) return CommitBeside(/*copy=*/false);
    throw FileError::FromErrno(FileOperation::kReplace, path_, renameError);
  }
  struct stat moved;
  if (calls_.FstatAt(directory_, sibling.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(moved, tempState_)) {
    // Somebody else's file stood under the temporary name: it goes back, neither used nor
    // removed, and the file written is committed by itself.
    calls_.RenameAt2(directory_, sibling.c_str(), AT_FDCWD, kTempFileName, RENAME_NOREPLACE);
    return CommitBeside(/*copy=*/false);
  }
  tempNamed_ = false;
  if (moved.st_nlink != 1) {
    // Another name still reaches the file written: a fresh copy takes the target's attributes.
    calls_.UnlinkAt(directory_, sibling.c_str(), 0);
    return CommitBeside(/*copy=*/true);
  }
  Settle(sibling, /*copyFd=*/nullptr);
}

// In a private working directory nobody else can read the file written or put another under its
// name, so it takes the target's attributes where it lies and replaces the target in one rename.
// Returns false, with the file private again, where the commit beside the target must do it: the
// name no longer reaches the file alone, or the rename would cross file systems.
bool Rewrite::CommitInPlace() {
  struct stat named;
  if (calls_.FstatAt(AT_FDCWD, kTempFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(named, tempState_) || named.st_nlink != 1) {
    return false;
  }
  try {
    ApplyAttributes(temp_.get());
  } catch (const FileError&) {
    MakePrivate(temp_.get());
    throw;
  }
  if (calls_.RenameAt(AT_FDCWD, kTempFileName, directory_, name_) != 0) {
    const int renameError = errno;
    MakePrivate(temp_.get());
    if (renameError == EXDEV) return false;
    throw FileError::FromErrno(FileOperation::kReplace, path_, renameError);
  }
  tempNamed_ = false;
  phase_ = Phase::kReplaced;
  return true;
}

// Takes back what the target's attributes gave the file written, so what is left under the
// temporary name is private and the user's own, as a leftover must be.
void Rewrite::MakePrivate(int fd) {
  calls_.Fremovexattr(fd, kAccessAcl);
  calls_.Fchmod(fd, 0600);
  const std::vector<char> names = AttributeNames(fd);
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    if (std::strncmp(name, "user.", 5) == 0) calls_.Fremovexattr(fd, name);
  }
  struct stat st;
  if (calls_.Fstat(fd, &st) == 0 &&
      (st.st_uid != tempState_.st_uid || st.st_gid != tempState_.st_gid) &&
      calls_.Fchown(fd, tempState_.st_uid, tempState_.st_gid) != 0) {
    // Left with another owner, it is refused by the next run with a message that says so.
    return;
  }
}

// The new file is given a private name beside the target: a link to the file written, or a copy
// where the working directory lies on another file system or where another name still reaches
// the file written (whoever moved it away must not get the target's attributes with it). The
// temporary name is removed only where it still names the file written.
void Rewrite::CommitBeside(bool copy) {
  const bool fromCwd = directory_ == AT_FDCWD;
  std::string sibling;
  if (!copy) {
    sibling = UnderFreshName(path_, fromCwd, [&](const char* name) {
      RecordPlaced(tempState_, name);
      return LinkWritten(directory_, name);
    });
    // Another file system, or no /proc: the content is copied instead.
    copy = sibling.empty();
  }
  if (!copy) {
    if (tempNamed_) RemoveTempName();
    tempNamed_ = false;
    if (LinkCount(calls_, temp_.get()) != 1) {
      calls_.UnlinkAt(directory_, sibling.c_str(), 0);
      // Whoever holds the other name keeps a private file, not one with the target's attributes.
      if (staged_) MakePrivate(temp_.get());
      copy = true;
    }
  }
  FileDescriptor copyFd;
  if (copy) {
    sibling = UnderFreshName(path_, fromCwd, [&](const char* name) {
      if (journal_ != nullptr) {
        journal_->RecordCopy(path_, SplitLastComponent(name).name, written_, nullptr);
      }
      copyFd = FileDescriptor(calls_.OpenAt(
          directory_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      return copyFd.get() >= 0;
    });
    // No name beside the target at all is the failure a rename there would have met: it reads
    // the same whichever way the new content was to reach it.
    if (sibling.empty()) throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
    struct stat made;
    if (journal_ != nullptr && calls_.Fstat(copyFd.get(), &made) == 0) {
      journal_->RecordCopy(path_, SplitLastComponent(sibling).name, written_, &made);
    }
  }
  Settle(sibling, copy ? &copyFd : nullptr);
}

// The new file lies beside the target under `sibling` (the file written itself, or the empty
// copy `copyFd` to fill): it gets the target's attributes there and replaces the target. Where
// that fails, the file written is put back under the temporary name, private again, so the new
// content is kept.
void Rewrite::Settle(const std::string& sibling, FileDescriptor* copyFd) {
  SiblingGuard guard(calls_, directory_, sibling);
  const bool copy = copyFd != nullptr;
  try {
    if (copy) {
      CopyInto(copyFd->get());
      ApplyAttributes(copyFd->get());
      struct stat copied;
      if (journal_ != nullptr && calls_.Fstat(copyFd->get(), &copied) == 0) {
        RecordPlaced(copied, sibling);
      }
    } else if (!staged_) {
      ApplyAttributes(temp_.get());
    } else if (stageFailure_) {
      throw *stageFailure_;
    }
    if (copy && calls_.Close(copyFd->Release()) != 0) {
      throw FileError::FromErrno(FileOperation::kCopyAcross, path_, errno);
    }
    // The copy takes long; a change to the target meanwhile must still be seen.
    if (copy) CheckUnchanged(checkedState_);
    if (calls_.RenameAt(directory_, sibling.c_str(), directory_, name_) != 0) {
      throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
    }
  } catch (const FileError& error) {
    if (!tempNamed_) {
      MakePrivate(temp_.get());
      tempNamed_ = LinkWritten(AT_FDCWD, kTempFileName);
    }
    if (!guard.Remove()) {
      // Something after the checks keeps it there (a flag set meanwhile): the user must hear.
      const int removeError = errno;
      const std::string left =
          directory_ == AT_FDCWD
              ? sibling
              : JoinPath(std::string(SplitLastComponent(path_).directory), sibling);
      throw FileError(
          error.cause(), error.operation(), error.path(), error.systemError(), error.leftover(),
          error.Reason() + "; the file made beside it, '" + left + "', could not be removed (" +
              std::strerror(removeError) + "): remove it yourself");
    }
    throw;
  }
  guard.Committed();
  phase_ = Phase::kReplaced;
  if (tempNamed_) {
    // The copy across file systems is in place; the temporary file in the working directory goes
    // where it still names the file written.
    if (!RemoveTempName()) {
      throw FileError(FileErrorCause::kOther, FileOperation::kReplace, path_, errno,
                      Leftover::kTargetReplaced, "the copy in the working directory stayed behind");
    }
    tempNamed_ = false;
  }
}

void Rewrite::CopyInto(int fd) {
  StopIfRequested();
  ByteCopy copy;
  copy.from = temp_.get();
  copy.to = fd;
  copy.blockSize = std::min<std::uint64_t>(std::max<std::uint64_t>(written_, 1), 1 << 20);
  copy.readFailure = FileOperation::kCopyAcross;
  copy.writeFailure = FileOperation::kCopyAcross;
  copy.path = &path_;
  copy.between = [&] { StopIfRequested(); };
  CopyBytes(copy, calls_);
}

// The target's permission bits, owner and group (set-ID bits dropped), then its access list and
// user attributes; the list must come after the mode, which would otherwise reset its mask.
void Rewrite::ApplyAttributes(int fd) {
  const struct stat& target = targetState_;
  if ((tempState_.st_uid != target.st_uid || tempState_.st_gid != target.st_gid) &&
      calls_.Fchown(fd, target.st_uid, target.st_gid) != 0) {
    // Only root may give a file away, but any member of the group may keep the group.
    if (errno != EPERM ||
        (calls_.Fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 && errno != EPERM)) {
      throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
    }
  }
  if (calls_.Fchmod(fd, target.st_mode & 0777) != 0) {
    throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
  }
  const std::vector<char> names = AttributeNames(target_.get());
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    if (std::strcmp(name, kAccessAcl) == 0) {
      acl_t acl = ::acl_get_fd(target_.get());
      if (acl == nullptr) throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
      const int set = calls_.AclSetFd(fd, acl);
      const int setError = errno;
      ::acl_free(acl);
      if (set != 0) {
        throw FileError(CauseFromErrno(setError), FileOperation::kReplace, path_, setError,
                        Leftover::kNothing,
                        std::string("its access list cannot be kept: ") + std::strerror(setError));
      }
    } else if (std::strncmp(name, "user.", 5) == 0) {
      ssize_t length = ::fgetxattr(target_.get(), name, nullptr, 0);
      if (length >= 0) {
        value.resize(static_cast<std::size_t>(length));
        length = ::fgetxattr(target_.get(), name, value.data(), value.size());
      }
      if (length < 0 ||
          calls_.Fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
        const int attributeError = errno;
        throw FileError(CauseFromErrno(attributeError), FileOperation::kReplace, path_,
                        attributeError, Leftover::kNothing,
                        std::string("its attribute ") + name +
                            " cannot be kept: " + std::strerror(attributeError));
      }
    }
  }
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

// Another program may have moved the file written away and put its own under the name.
bool Rewrite::RemoveTempName() const {
  struct stat st;
  return calls_.FstatAt(AT_FDCWD, kTempFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
         !SameFile(st, tempState_) || calls_.UnlinkAt(AT_FDCWD, kTempFileName, 0) == 0;
}

// The file written, reached through its open descriptor, whatever name it has by now.
bool Rewrite::LinkWritten(int directory, const char* name) const {
  if (LinksByDescriptor()) {
    return calls_.LinkAt(temp_.get(), "", directory, name, AT_EMPTY_PATH) == 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(temp_.get());
  return calls_.LinkAt(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace mirevo
