#include "core/backup/Backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/backup/Manifest.h"
#include "core/base/FileError.h"
#include "core/base/FileIo.h"
#include "core/base/Path.h"
#include "core/walk/SafeOpen.h"

namespace mirevo {

namespace {

[[noreturn]] void KeepFailed(const std::string& target, const std::string& directory,
                             FileErrorCause cause, int error, const std::string& reason) {
  throw FileError(
      cause, FileOperation::kReplace, target, error, Leftover::kNothing,
      "its original could not be kept in the backup directory '" + directory + "': " + reason);
}

[[noreturn]] void KeepFailed(const std::string& target, const std::string& directory, int error) {
  KeepFailed(target, directory, CauseFromErrno(error), error, std::strerror(error));
}

}  // namespace

BackupDirectory::BackupDirectory(const std::string& path, const CommitCalls* calls)
    : calls_(CallsOrReal(calls)), path_(path), workingDirectory_(CurrentDirectory()) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError::FromErrno(FileOperation::kOpen, path, errno);
  }
  directory_ = OpenBackupDirectory(path);
  // The undo trusts only a directory that no one else may write to; refuse one it would refuse.
  CheckTrusted(directory_.get(), path);
  // O_EXCL: of two runs racing for one directory only one creates the manifest.
  manifest_ = FileDescriptor(::openat(directory_.get(), kManifestName,
                                      O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (manifest_.get() < 0 && errno == EEXIST) {
    TakeOver();
    return;
  }
  if (manifest_.get() < 0) {
    throw FileError::FromErrno(FileOperation::kOpen, JoinPath(path, kManifestName), errno);
  }
  // Blocking: the only other holder of a lock on a manifest this new is a run or an undo that
  // looks at it, finds no header and lets go.
  const std::string manifestPath = JoinPath(path, kManifestName);
  try {
    if (::flock(manifest_.get(), LOCK_EX) != 0) {
      throw FileError::FromErrno(FileOperation::kWrite, manifestPath, errno);
    }
    WriteAll(manifest_.get(), kManifestHeader, sizeof kManifestHeader - 1, FileOperation::kWrite,
             manifestPath, calls_);
  } catch (const FileError&) {
    ::unlinkat(directory_.get(), kManifestName, 0);
    throw;
  }
}

// A manifest that lists no file is left by a run that replaced nothing, or that was stopped
// before its first replacement: there is nothing to undo, so the next run may have it.
void BackupDirectory::TakeOver() {
  const std::string manifestPath = JoinPath(path_, kManifestName);
  manifest_ = FileDescriptor(::openat(directory_.get(), kManifestName,
                                      O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (manifest_.get() < 0) throw FileError::FromErrno(FileOperation::kOpen, manifestPath, errno);
  CheckTrusted(manifest_.get(), manifestPath);
  if (::flock(manifest_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      RefuseBackupDirectory(path_, FileErrorCause::kSharingViolation, 0,
                            "a run or an undo is using it (choose another directory)");
    }
    throw FileError::FromErrno(FileOperation::kLock, manifestPath, error);
  }
  if (!IsEmptyManifest(manifest_.get())) {
    RefuseBackupDirectory(path_, FileErrorCause::kSharingViolation, 0,
                          "it already holds the backups of another run (undo that run with --undo, "
                          "or choose another directory)");
  }
  struct stat st;
  if (::fstat(manifest_.get(), &st) != 0) {
    throw FileError::FromErrno(FileOperation::kRead, manifestPath, errno);
  }
  if (st.st_size < static_cast<off_t>(sizeof kManifestHeader - 1)) {
    // A run killed before its header left this: the header goes first, as in a new manifest.
    if (::ftruncate(manifest_.get(), 0) != 0) {
      throw FileError::FromErrno(FileOperation::kWrite, manifestPath, errno);
    }
    WriteAll(manifest_.get(), kManifestHeader, sizeof kManifestHeader - 1, FileOperation::kWrite,
             manifestPath, calls_);
  }
}

bool BackupDirectory::OpenParent(const std::string& directory) {
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string physical(resolved);
  std::free(resolved);
  FileDescriptor fd = OpenFromRoot(physical);
  if (fd.get() < 0) return false;
  parent_ = std::move(fd);
  parentPath_ = physical;
  parentGiven_ = directory;
  return true;
}

void BackupDirectory::Keep(const std::string& target, int targetFd, const struct stat& original,
                           const ContentFingerprint& written) {
  // The undo follows no link, so the manifest names the file by its path without any; that path
  // must lead to the very file that was read.
  const std::string absolute =
      target.starts_with('/') ? target : JoinPath(workingDirectory_, target);
  const PathParts parts = SplitLastComponent(absolute);
  const std::string directory(parts.directory);
  const std::string fileName(parts.name);
  const auto reachesOriginal = [&] {
    struct stat st;
    return ::fstatat(parent_.get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == original.st_dev && st.st_ino == original.st_ino;
  };
  if (directory != parentGiven_ || !reachesOriginal()) {
    parentGiven_.clear();
    if (!OpenParent(directory)) KeepFailed(target, path_, errno);
    if (!reachesOriginal()) {
      KeepFailed(target, path_, FileErrorCause::kSharingViolation, 0,
                 "its path no longer leads to the file that was read");
    }
  }
  ContentFingerprint kept;
  if (!FingerprintFile(targetFd, kept, static_cast<std::uint64_t>(original.st_size))) {
    KeepFailed(target, path_, errno);
  }

  // A hard link costs nothing, but only a file with no other name is safe from later edits
  // through that other name. What it links must be the very file that was read.
  std::string name;
  bool linked = false;
  for (;; ++next_) {
    char number[16];
    std::snprintf(number, sizeof number, "%06u", next_);
    name = number;
    if (original.st_nlink != 1) break;
    if (calls_.LinkAt(parent_.get(), fileName.c_str(), directory_.get(), name.c_str(), 0) == 0) {
      struct stat st;
      linked = ::fstatat(directory_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               st.st_dev == original.st_dev && st.st_ino == original.st_ino;
      if (!linked) ::unlinkat(directory_.get(), name.c_str(), 0);
      break;
    }
    if (errno == EEXIST) continue;
    break;  // another file system, links not allowed: copy
  }
  if (!linked) {
    FileDescriptor copy;
    for (;; ++next_) {
      char number[16];
      std::snprintf(number, sizeof number, "%06u", next_);
      name = number;
      copy =
          FileDescriptor(calls_.OpenAt(directory_.get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (copy.get() >= 0 || errno != EEXIST) break;
    }
    if (copy.get() < 0) KeepFailed(target, path_, errno);
    // The copy carries the original's times, so an undo can give them back as a link would.
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    int error = 0;
    try {
      ByteCopy content;
      content.from = targetFd;
      content.to = copy.get();
      content.blockSize = 256 << 10;
      content.path = &target;
      CopyBytes(content, calls_);
      if (::futimens(copy.get(), times) != 0 || calls_.Close(copy.Release()) != 0) error = errno;
    } catch (const FileError& failure) {
      error = failure.systemError();
    }
    if (error != 0) {
      calls_.UnlinkAt(directory_.get(), name.c_str(), 0);
      KeepFailed(target, path_, error);
    }
  }
  ++next_;

  ManifestEntry entry;
  entry.path = JoinPath(parentPath_, fileName);
  entry.backupName = name;
  entry.mode = original.st_mode & 07777;
  entry.owner = original.st_uid;
  entry.group = original.st_gid;
  entry.written = written;
  entry.original = kept;
  // One write per entry, and a line that could not be written whole is taken back, so that the
  // manifest holds whole lines only.
  const std::string line = ManifestLine(entry);
  const off_t before = ::lseek(manifest_.get(), 0, SEEK_END);
  try {
    WriteAll(manifest_.get(), line.data(), line.size(), FileOperation::kWrite, path_, calls_);
  } catch (const FileError& failure) {
    if (before >= 0) calls_.Ftruncate(manifest_.get(), before);
    calls_.UnlinkAt(directory_.get(), name.c_str(), 0);
    KeepFailed(target, path_, failure.systemError());
  }
}

void RunBackup::BeforeReplace(const ReplaceMoment& moment) {
  if (!directory_) Open();
  directory_->Keep(moment.path, moment.targetFd, moment.targetState, written_.Result());
}

}  // namespace mirevo
