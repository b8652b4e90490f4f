#include "core/ReplaceInFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/CommandLine.h"
#include "core/FileDescriptor.h"
#include "core/FileError.h"

namespace mirevo {

namespace {

// On a stop request the incomplete temporary file is removed before the stop is passed on.
void StopIfRequested(const RewriteOptions& options) {
  if (options.stop == nullptr || !options.stop->load(std::memory_order_relaxed)) return;
  ::unlink(kTempFileName);
  throw RunInterrupted();
}

// The target as the system calls reach it, and its path for messages.
struct Target {
  const std::string& path;
  int directory;     // AT_FDCWD, or the open directory holding the target
  const char* name;  // resolved from `directory`
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& target) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(FileOperation::kWrite, target, errno, Leftover::kPartialTemp);
    }
    if (written == 0) {
      throw FileError(FileErrorCause::kDiskFull, FileOperation::kWrite, target, 0,
                      Leftover::kPartialTemp, "the disk is full (nothing more could be written)");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Reads the target; checks for a stop request once per block, so Ctrl-C ends a large rewrite at
// once. The incomplete temporary file is removed before the stop is passed on.
class TargetSource : public ByteSource {
 public:
  TargetSource(int fd, const std::string& target, const RewriteOptions& options)
      : fd_(fd), target_(target), options_(options) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      StopIfRequested(options_);
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        throw FileError::FromErrno(FileOperation::kRead, target_, errno, Leftover::kPartialTemp);
      }
    }
  }

 private:
  int fd_;
  const std::string& target_;
  const RewriteOptions& options_;
};

// Writes what the stream hands over (blocks of a few hundred KiB) straight to the temporary file.
// For a large file it also starts the write-out of each few MiB written: file systems such as
// ext4 write out the whole file when it is renamed over another, and that would otherwise stall
// the end of the rewrite; done along the way, it overlaps with the search. It only starts the
// write-out, it waits for nothing and promises nothing about durability.
class TempSink : public ByteSink {
 public:
  TempSink(int fd, const std::string& target, bool startWriteOut)
      : fd_(fd), target_(target), startWriteOut_(startWriteOut) {}

  void Write(const char* data, std::size_t size) override {
    WriteAll(fd_, data, size, target_);
    written_ += static_cast<off_t>(size);
#if defined(SYNC_FILE_RANGE_WRITE)
    if (startWriteOut_ && written_ - startedUpTo_ >= kWriteOutStep) {
      // A failure here changes nothing about the content; the rename's own write-out remains.
      ::sync_file_range(fd_, startedUpTo_, written_ - startedUpTo_, SYNC_FILE_RANGE_WRITE);
      startedUpTo_ = written_;
    }
#endif
  }

 private:
  static constexpr off_t kWriteOutStep = 8 << 20;

  int fd_;
  const std::string& target_;
  const bool startWriteOut_;
  off_t written_ = 0;
  off_t startedUpTo_ = 0;
};

// From this size on, the target is read and the temporary file written on helper threads while
// the stream searches; for smaller files starting the threads would cost more than it saves.
constexpr off_t kBackgroundSize = 2 << 20;
// The smallest read block: a file smaller than the full block is read in one just over its size.
constexpr std::size_t kSmallBlock = 64 << 10;

[[noreturn]] void Refuse(FileErrorCause cause, FileOperation operation, const std::string& target,
                         int systemError, Leftover leftover, std::string detail) {
  throw FileError(cause, operation, target, systemError, leftover, std::move(detail));
}

FileDescriptor OpenTarget(const Target& where, struct stat& st) {
  const std::string& target = where.path;
  // O_NONBLOCK: a FIFO swapped in for the file must not hang the open; it is refused below.
  FileDescriptor fd(
      ::openat(where.directory, where.name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ELOOP) {
      Refuse(FileErrorCause::kNotRegularFile, FileOperation::kOpen, target, errno,
             Leftover::kNothing, "it is now a symbolic link, not a regular file");
    }
    throw FileError::FromErrno(FileOperation::kOpen, target, errno);
  }
  if (::fstat(fd.get(), &st) != 0) throw FileError::FromErrno(FileOperation::kCheck, target, errno);
  if (!S_ISREG(st.st_mode)) {
    Refuse(FileErrorCause::kNotRegularFile, FileOperation::kOpen, target, 0, Leftover::kNothing,
           "it is not a regular file");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    throw FileError::FromErrno(FileOperation::kLock, target, errno);
  }
  return fd;
}

// The process's effective user; asked once, as it never changes.
uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

// The temporary file's name and place are fixed and the working directory may be shared, so
// nothing planted there is followed or written through. `st` receives the file's state once it
// is open and checked.
FileDescriptor OpenTemp(const std::string& target, const struct stat& targetStat, struct stat& st) {
  FileDescriptor fd(
      ::open(kTempFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) {
    const int openError = errno;
    // The target itself under the temporary name may refuse this open (it need not be writable);
    // that is still a sharing violation.
    if (::lstat(kTempFileName, &st) == 0 && SameFile(st, targetStat)) {
      Refuse(FileErrorCause::kSharingViolation, FileOperation::kCreateTemp, target, 0,
             Leftover::kNothing, "the file is the temporary file itself");
    }
    if (openError == ELOOP) {
      Refuse(FileErrorCause::kNotRegularFile, FileOperation::kCreateTemp, target, openError,
             Leftover::kNothing, "a symbolic link stands under the temporary file's name");
    }
    throw FileError::FromErrno(FileOperation::kCreateTemp, target, openError);
  }
  if (::fstat(fd.get(), &st) != 0) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, target, errno);
  }
  if (SameFile(st, targetStat)) {
    Refuse(FileErrorCause::kSharingViolation, FileOperation::kCreateTemp, target, 0,
           Leftover::kNothing, "the file is the temporary file itself");
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(FileErrorCause::kNotRegularFile, FileOperation::kCreateTemp, target, 0,
           Leftover::kNothing, "something other than a regular file stands under its name");
  }
  if (st.st_nlink > 1) {
    Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, target, 0, Leftover::kNothing,
           "the existing temporary file has other hard links");
  }
  if (st.st_uid != EffectiveUser()) {
    Refuse(FileErrorCause::kAccessDenied, FileOperation::kCreateTemp, target, 0, Leftover::kNothing,
           "the existing temporary file belongs to another user");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    Refuse(CauseFromErrno(lockError), FileOperation::kCreateTemp, target, lockError,
           Leftover::kNothing,
           lockError == EWOULDBLOCK
               ? "the temporary file is in use (is another mirevo running in this directory?)"
               : std::strerror(lockError));
  }
  // A file just created is already private and empty; only a leftover needs these calls.
  if ((st.st_mode & 07777) != 0600) {
    if (::fchmod(fd.get(), 0600) != 0) {
      throw FileError::FromErrno(FileOperation::kCreateTemp, target, errno);
    }
    st.st_mode = (st.st_mode & ~07777) | 0600;
  }
  if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) {
    throw FileError::FromErrno(FileOperation::kCreateTemp, target, errno);
  }
  return fd;
}

// The new file takes the target's permission bits, owner and group; set-ID bits are dropped.
// Given the new file's state (`current`), calls that would change nothing are left out.
void CopyOwnership(int fd, const struct stat* current, const struct stat& targetStat,
                   const std::string& target) {
  const bool sameOwner = current != nullptr && current->st_uid == targetStat.st_uid &&
                         current->st_gid == targetStat.st_gid;
  if (!sameOwner && ::fchown(fd, targetStat.st_uid, targetStat.st_gid) != 0) {
    // Only root may give a file away, but any member of the group may keep the group.
    if (errno != EPERM ||
        (::fchown(fd, static_cast<uid_t>(-1), targetStat.st_gid) != 0 && errno != EPERM)) {
      throw FileError::FromErrno(FileOperation::kReplace, target, errno, Leftover::kCompleteTemp);
    }
  }
  const bool sameMode =
      current != nullptr && (current->st_mode & 07777) == (targetStat.st_mode & 0777);
  if (!sameMode && ::fchmod(fd, targetStat.st_mode & 0777) != 0) {
    throw FileError::FromErrno(FileOperation::kReplace, target, errno, Leftover::kCompleteTemp);
  }
}

// Linux lets anyone with a writable directory replace a file they may not write; the target's
// own write permission decides instead, as users expect of a read-only file.
bool IsReadOnly(const Target& where, const struct stat& targetStat) {
  if (EffectiveUser() == 0) return (targetStat.st_mode & 0222) == 0;
  return ::faccessat(where.directory, where.name, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// Removes the sibling file unless it was renamed over the target.
struct SiblingGuard {
  std::string path;
  bool committed = false;
  ~SiblingGuard() {
    if (!committed) ::unlink(path.c_str());
  }
};

// The working directory lies on another file system: the new content is copied into a fresh
// file beside the target, which then replaces the target in one rename.
void ReplaceAcross(int tempFd, const Target& where, const struct stat& targetStat) {
  const std::string& target = where.path;
  std::string pattern =
      JoinPath(std::string(SplitLastComponent(target).directory), ".mirevo-new-XXXXXX");
  FileDescriptor sibling(::mkostemp(pattern.data(), O_CLOEXEC));
  if (sibling.get() < 0) {
    throw FileError::FromErrno(FileOperation::kCopyAcross, target, errno, Leftover::kCompleteTemp);
  }
  SiblingGuard guard{pattern};
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(tempFd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(FileOperation::kCopyAcross, target, errno,
                                 Leftover::kCompleteTemp);
    }
    if (got == 0) break;
    offset += got;
    try {
      WriteAll(sibling.get(), buffer.data(), static_cast<std::size_t>(got), target);
    } catch (const FileError& error) {
      throw FileError(error.cause(), FileOperation::kCopyAcross, target, error.systemError(),
                      Leftover::kCompleteTemp);
    }
  }
  CopyOwnership(sibling.get(), nullptr, targetStat, target);
  if (sibling.Close() != 0) {
    throw FileError::FromErrno(FileOperation::kCopyAcross, target, errno, Leftover::kCompleteTemp);
  }
  if (::renameat(AT_FDCWD, pattern.c_str(), where.directory, where.name) != 0) {
    throw FileError::FromErrno(FileOperation::kReplace, target, errno, Leftover::kCompleteTemp);
  }
  guard.committed = true;
  if (::unlink(kTempFileName) != 0) {
    throw FileError(FileErrorCause::kOther, FileOperation::kReplace, target, errno,
                    Leftover::kTargetReplaced, "the copy in the working directory stayed behind");
  }
}

}  // namespace

bool ReplaceInFile(const std::string& target, const std::string& search, const std::string& replace,
                   const RewriteOptions& options, StreamStats* stats, int directoryFd) {
  const Target where{
      target, directoryFd,
      directoryFd == AT_FDCWD ? target.c_str() : SplitLastComponent(target).name.data()};
  struct stat targetStat;
  FileDescriptor targetFd = OpenTarget(where, targetStat);
  struct stat tempStat;
  FileDescriptor tempFd = OpenTemp(target, targetStat, tempStat);

  TargetSource source(targetFd.get(), target, options);
  const bool large = targetStat.st_size >= kBackgroundSize;
  TempSink sink(tempFd.get(), target, large);
  const std::size_t fits = static_cast<std::size_t>(targetStat.st_size) + 1;
  const std::size_t blockSize = std::min(options.bufferSize, std::max(kSmallBlock, fits));
  const StreamStats streamed =
      StreamReplace(source, sink, search, replace, blockSize, /*background=*/large);
  StopIfRequested(options);
  CopyOwnership(tempFd.get(), &tempStat, targetStat, target);

  // Other programs ignore advisory locks: if one wrote to the target meanwhile, its content wins.
  // One stat of the name tells both: whether it still names the file that was read, and then
  // that file's current size and modification time.
  struct stat now;
  if (::fstatat(where.directory, where.name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, targetStat) || now.st_size != targetStat.st_size ||
      now.st_mtim.tv_sec != targetStat.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != targetStat.st_mtim.tv_nsec) {
    Refuse(FileErrorCause::kSharingViolation, FileOperation::kReplace, target, 0,
           Leftover::kCompleteTemp, "another program changed it while it was being rewritten");
  }
  if (targetFd.Close() != 0) {
    throw FileError::FromErrno(FileOperation::kClose, target, errno, Leftover::kCompleteTemp);
  }
  if (IsReadOnly(where, targetStat)) {
    Refuse(FileErrorCause::kAccessDenied, FileOperation::kReplace, target, EACCES,
           Leftover::kCompleteTemp, "it is read-only");
  }

  // The rename goes by name: if another program moved the temporary file away and put a file of
  // its own in its place, that file must not replace the target.
  struct stat tempAtName;
  if (::lstat(kTempFileName, &tempAtName) != 0 || !SameFile(tempAtName, tempStat)) {
    Refuse(FileErrorCause::kSharingViolation, FileOperation::kReplace, target, 0,
           Leftover::kNothing,
           "another program moved the temporary file away or put a file of its own in its place");
  }
  // The temporary file stays open and locked through the rename, so a second run in the same
  // working directory cannot truncate the finished content before it is in place.
  if (::renameat(AT_FDCWD, kTempFileName, where.directory, where.name) != 0) {
    if (errno != EXDEV) {
      throw FileError::FromErrno(FileOperation::kReplace, target, errno, Leftover::kCompleteTemp);
    }
    ReplaceAcross(tempFd.get(), where, targetStat);
  }
  if (tempFd.Close() != 0) {
    throw FileError::FromErrno(FileOperation::kClose, target, errno, Leftover::kTargetReplaced);
  }
  if (stats != nullptr) *stats = streamed;
  return true;
}

}  // namespace mirevo
