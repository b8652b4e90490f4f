// Rewrite's temporary file: made or reused under its fixed name, or made without a name, and
// kept under that name where a failure leaves it.
#include "core/file/TempFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file/FileState.h"
#include "core/file/Rewrite.h"
#include "core/file/RewriteCommon.h"

namespace mirevo {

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

// Another program may have moved the file written away and put its own under the name.
bool Rewrite::RemoveTempName() const {
  struct stat st;
  return calls_.FstatAt(AT_FDCWD, kTempFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
         !SameFile(st, tempState_) || calls_.UnlinkAt(AT_FDCWD, kTempFileName, 0) == 0;
}

}  // namespace mirevo
