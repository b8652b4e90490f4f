// How Rewrite puts the complete new content in the target's place: renamed over it where it lies
// in a private working directory, or moved or copied beside the target first.
#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/base/FileIo.h"
#include "core/base/Path.h"
#include "core/file/FileState.h"
#include "core/file/Rewrite.h"
#include "core/file/RewriteCommon.h"

namespace mirevo {

namespace {

// Whether a file may be linked by its descriptor alone (AT_EMPTY_PATH), which takes the right to
// search any directory; without it the link goes through /proc, which costs a path walk.
bool LinksByDescriptor() {
  static const bool may = HasCapability(CAP_DAC_READ_SEARCH);
  return may;
}

// How many names the open file has; 0 where that cannot be told, which no caller takes for one.
nlink_t LinkCount(const CommitCalls& calls, int fd) {
  struct stat st;
  return calls.Fstat(fd, &st) == 0 ? st.st_nlink : 0;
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

}  // namespace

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

// The file written, reached through its open descriptor, whatever name it has by now.
bool Rewrite::LinkWritten(int directory, const char* name) const {
  if (LinksByDescriptor()) {
    return calls_.LinkAt(temp_.get(), "", directory, name, AT_EMPTY_PATH) == 0;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(temp_.get());
  return calls_.LinkAt(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace mirevo
