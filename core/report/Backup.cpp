#include "core/report/Backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/FileError.h"
#include "core/base/FileIo.h"
#include "core/base/Path.h"
#include "core/file/Rewrite.h"
#include "core/walk/SafeOpen.h"

namespace mirevo {

namespace {

constexpr char kManifestHeader[] = "mirevo backup manifest 2\n";
// Its lines named no fingerprint of the originals.
constexpr char kFirstManifestHeader[] = "mirevo backup manifest 1\n";

[[noreturn]] void RefuseDirectory(const std::string& path, FileErrorCause cause, int systemError,
                                  const std::string& detail) {
  throw FileError(cause, FileOperation::kOpen, path, systemError, Leftover::kNothing,
                  "as the backup directory: " + detail);
}

[[noreturn]] void KeepFailed(const std::string& target, const std::string& directory,
                             FileErrorCause cause, int error, const std::string& reason) {
  throw FileError(
      cause, FileOperation::kReplace, target, error, Leftover::kNothing,
      "its original could not be kept in the backup directory '" + directory + "': " + reason);
}

[[noreturn]] void KeepFailed(const std::string& target, const std::string& directory, int error) {
  KeepFailed(target, directory, CauseFromErrno(error), error, std::strerror(error));
}

// Opens the backup directory itself, refusing a link or anything that is not a directory.
FileDescriptor OpenDirectory(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    RefuseDirectory(path, FileErrorCause::kNotRegularFile, 0, "it is a symbolic link");
  }
  if (error == ENOTDIR) {
    RefuseDirectory(path, FileErrorCause::kNotRegularFile, 0, "it is not a directory");
  }
  throw FileError::FromErrno(FileOperation::kOpen, path, error);
}

// Whether the open manifest `fd` holds its header and nothing else (a read error counts as not).
bool IsEmptyManifest(int fd) {
  char head[sizeof kManifestHeader];
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return got >= 0 && std::string_view(head, static_cast<std::size_t>(got)) == kManifestHeader;
}

// Opens the directory `path` (absolute) from the root without following a link in any step.
// Returns a closed descriptor with errno set where it cannot.
FileDescriptor OpenFromRoot(const std::string& path) {
  FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 || path == "/") return root;
  return FileDescriptor(OpenBeneath(root.get(), std::string_view(path).substr(1)));
}

// A manifest is trusted only when this user owns it and its directory and nobody else may write
// to either: an undo writes wherever the manifest says.
void CheckTrusted(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw FileError::FromErrno(FileOperation::kCheck, path, errno);
  if (st.st_uid != ::geteuid()) {
    throw FileError(FileErrorCause::kAccessDenied, FileOperation::kOpen, path, 0,
                    Leftover::kNothing, "it belongs to another user");
  }
  if ((st.st_mode & 022) != 0) {
    throw FileError(FileErrorCause::kAccessDenied, FileOperation::kOpen, path, 0,
                    Leftover::kNothing, "other users may write to it");
  }
}

}  // namespace

BackupDirectory::BackupDirectory(const std::string& path, const CommitCalls* calls)
    : calls_(CallsOrReal(calls)), path_(path), workingDirectory_(CurrentDirectory()) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError::FromErrno(FileOperation::kOpen, path, errno);
  }
  directory_ = OpenDirectory(path);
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
      RefuseDirectory(path_, FileErrorCause::kSharingViolation, 0,
                      "a run or an undo is using it (choose another directory)");
    }
    throw FileError::FromErrno(FileOperation::kLock, manifestPath, error);
  }
  if (!IsEmptyManifest(manifest_.get())) {
    RefuseDirectory(path_, FileErrorCause::kSharingViolation, 0,
                    "it already holds the backups of another run (undo that run with --undo, "
                    "or choose another directory)");
  }
}

bool HoldsBackupsOfARun(const std::string& directory) {
  // O_NONBLOCK: a FIFO must not hang the look; it reads as no empty manifest.
  const FileDescriptor manifest(::open(JoinPath(directory, kManifestName).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (manifest.get() < 0) return errno != ENOENT;
  return !IsEmptyManifest(manifest.get());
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

  char fields[192];
  std::snprintf(fields, sizeof fields,
                "%s %o %u %u %" PRIu64 " %016" PRIx64 " %" PRIu64 " %016" PRIx64 " ", name.c_str(),
                static_cast<unsigned>(original.st_mode & 07777),
                static_cast<unsigned>(original.st_uid), static_cast<unsigned>(original.st_gid),
                written.size, written.hash, kept.size, kept.hash);
  // One write per entry, and a line that could not be written whole is taken back, so that the
  // manifest holds whole lines only.
  const std::string line = fields + EscapeLine(JoinPath(parentPath_, fileName)) + "\n";
  const off_t before = ::lseek(manifest_.get(), 0, SEEK_END);
  try {
    WriteAll(manifest_.get(), line.data(), line.size(), FileOperation::kWrite, path_, calls_);
  } catch (const FileError& failure) {
    if (before >= 0) calls_.Ftruncate(manifest_.get(), before);
    calls_.UnlinkAt(directory_.get(), name.c_str(), 0);
    KeepFailed(target, path_, failure.systemError());
  }
}

namespace {

struct OpenManifest {
  FileDescriptor directory;
  FileDescriptor manifest;
};

// A manifest is a plain file that CheckTrusted trusts.
void CheckManifestFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw FileError::FromErrno(FileOperation::kCheck, path, errno);
  if (!S_ISREG(st.st_mode)) {
    throw FileError(FileErrorCause::kNotRegularFile, FileOperation::kOpen, path, 0,
                    Leftover::kNothing, "it is not a regular file");
  }
  CheckTrusted(fd, path);
}

OpenManifest OpenForUndo(const std::string& directory) {
  OpenManifest open{OpenDirectory(directory), FileDescriptor()};
  CheckTrusted(open.directory.get(), directory);
  const std::string path = JoinPath(directory, kManifestName);
  // O_NONBLOCK: a FIFO in the manifest's place must not hold the open until someone writes.
  open.manifest = FileDescriptor(::openat(open.directory.get(), kManifestName,
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (open.manifest.get() < 0) {
    if (errno == ENOENT) {
      throw FileError(FileErrorCause::kNotFound, FileOperation::kOpen, path, ENOENT,
                      Leftover::kNothing, "the directory holds no backups of a mirevo run");
    }
    throw FileError::FromErrno(FileOperation::kOpen, path, errno);
  }
  CheckManifestFile(open.manifest.get(), path);
  return open;
}

// The names a run gives its backups: digits only, so none is the manifest or outside the
// directory.
bool IsBackupName(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// A path as a run records it: absolute, no empty, "." or ".." step, nothing after a last "/".
bool IsRecordedPath(const std::string& path) {
  if (!path.starts_with('/') || path.size() < 2) return false;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view step = std::string_view(path).substr(at, end - at);
    if (step.empty() || step == "." || step == "..") return false;
    at = end + 1;
  }
  return true;
}

bool ParseEntry(std::string_view line, ManifestEntry& entry) {
  char name[64];
  unsigned mode, owner, group;
  std::uint64_t writtenSize, writtenHash, originalSize, originalHash;
  int consumed = 0;
  const std::string text(line);
  if (std::sscanf(text.c_str(), "%63s %o %u %u %" SCNu64 " %" SCNx64 " %" SCNu64 " %" SCNx64 " %n",
                  name, &mode, &owner, &group, &writtenSize, &writtenHash, &originalSize,
                  &originalHash, &consumed) != 8 ||
      consumed == 0) {
    return false;
  }
  entry.backupName = name;
  entry.mode = static_cast<mode_t>(mode);
  entry.owner = static_cast<uid_t>(owner);
  entry.group = static_cast<gid_t>(group);
  entry.written = {writtenHash, writtenSize};
  entry.original = {originalHash, originalSize};
  return IsBackupName(entry.backupName) &&
         UnescapeLine(line.substr(static_cast<std::size_t>(consumed)), entry.path) &&
         IsRecordedPath(entry.path);
}

std::vector<ManifestEntry> ParseManifest(int fd, const std::string& directory) {
  const std::string path = JoinPath(directory, kManifestName);
  std::string text;
  if (!ReadBlocks(fd, 0, 64 << 10, [&](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
      })) {
    throw FileError::FromErrno(FileOperation::kRead, path, errno);
  }
  if (text.starts_with(kFirstManifestHeader)) {
    // Without the originals' fingerprints a backup that changed since could not be told from
    // one that did not, and the undo would write it into the file unchecked.
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, 0, Leftover::kNothing,
                    "it was written by an earlier version of mirevo, which kept no fingerprint "
                    "of the originals, so they cannot be checked before they are put back; the "
                    "originals are plain files in that directory, each listed in the manifest "
                    "before the path of its file");
  }
  if (!text.starts_with(kManifestHeader)) {
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, 0, Leftover::kNothing,
                    "it is not a mirevo backup manifest");
  }
  std::vector<ManifestEntry> entries;
  std::size_t at = sizeof kManifestHeader - 1;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    ManifestEntry entry;
    if (!ParseEntry(std::string_view(text).substr(at, end - at), entry)) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, 0, Leftover::kNothing,
                      "line " + std::to_string(entries.size() + 2) + " is damaged");
    }
    entries.push_back(std::move(entry));
  }
  // A run writes each line whole, and takes back a line it could not finish; so a line without
  // its end was cut by someone else, and the manifest may name fewer files than the run replaced.
  if (at < text.size()) {
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, path, 0, Leftover::kNothing,
                    "line " + std::to_string(entries.size() + 2) +
                        " is cut short (it has no line end), so it may not name every file the "
                        "run replaced; put back its end, or remove the line to put back only the "
                        "files before it");
  }
  return entries;
}

UndoResult Failed(const ManifestEntry& entry, const std::string& reason) {
  return {entry.path, UndoOutcome::kFailed, reason};
}

UndoResult Refused(const ManifestEntry& entry, const std::string& reason) {
  return {entry.path, UndoOutcome::kRefused, reason};
}

// Opens the directory that holds `path` from the root, without following a link. Where that
// fails, `result` says why the file is left alone.
FileDescriptor OpenHolder(const ManifestEntry& entry, std::optional<UndoResult>& result) {
  const std::string directory(SplitLastComponent(entry.path).directory);
  FileDescriptor fd = OpenFromRoot(directory);
  if (fd.get() >= 0) return fd;
  const int error = errno;
  if (error == ENOENT) {
    result = UndoResult{entry.path, UndoOutcome::kMissing, {}};
    return fd;
  }
  const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const BrokenStep broken = root.get() < 0
                                ? BrokenStep{}
                                : FindBrokenStep(root.get(), std::string_view(directory).substr(1));
  if (broken.end != std::string_view::npos) {
    const std::string step = directory.substr(0, broken.end + 1);
    result = Refused(entry, broken.link ? "its directory '" + step +
                                              "' is now a symbolic link, and the undo follows none"
                                        : "'" + step + "' on its path is not a directory now");
    return fd;
  }
  result = Failed(entry, FileError::FromErrno(FileOperation::kOpen, directory, error).what());
  return fd;
}

std::string NotTheOriginal(const ManifestEntry& entry) {
  return "its backup '" + entry.backupName +
         "' in the backup directory does not hold the original the run kept";
}

// Hands the backup's content to the rewrite and checks on the way that it is the original.
// Returns false where it is not.
bool AppendBackup(int backup, const ManifestEntry& entry, Rewrite& rewrite) {
  Fingerprinter fingerprint;
  const auto block =
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.original.size + 1, 256 << 10));
  rewrite.AppendFile(backup, block,
                     [&](const char* data, std::size_t size) { fingerprint.Write(data, size); });
  return fingerprint.Result() == entry.original;
}

UndoResult UndoOne(int directory, const ManifestEntry& entry) {
  const std::string& path = entry.path;
  std::optional<UndoResult> unreachable;
  const FileDescriptor holder = OpenHolder(entry, unreachable);
  if (unreachable) return *unreachable;
  std::optional<Rewrite> rewrite;
  try {
    rewrite.emplace(RewriteSetup{.path = path, .directoryFd = holder.get()});
  } catch (const FileError& error) {
    if (error.cause() == FileErrorCause::kNotFound) return {path, UndoOutcome::kMissing, {}};
    if (error.cause() == FileErrorCause::kNotRegularFile) {
      return {path, UndoOutcome::kNotRegularFile, {}};
    }
    return Failed(entry, error.what());
  }
  const auto size = static_cast<std::uint64_t>(rewrite->targetState().st_size);
  ContentFingerprint current;
  if ((size == entry.written.size || size == entry.original.size) &&
      !FingerprintFile(rewrite->targetFd(), current, size)) {
    return Failed(entry, FileError::FromErrno(FileOperation::kRead, path, errno).what());
  }
  if (size != entry.written.size || current != entry.written) {
    // Not what the run wrote: either the original already (an earlier undo, or a run stopped
    // just before this file's replacement), or a change of someone else's that must stay.
    const bool original = size == entry.original.size && current == entry.original;
    return {path, original ? UndoOutcome::kAlreadyOriginal : UndoOutcome::kChangedSince, {}};
  }
  // O_NONBLOCK: a FIFO under the backup's name must not hang the open; it is refused below.
  FileDescriptor backup(
      ::openat(directory, entry.backupName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (backup.get() < 0) {
    const int error = errno;
    if (error == ELOOP) return Refused(entry, NotTheOriginal(entry) + ": it is a symbolic link");
    if (error == ENOENT) return Refused(entry, NotTheOriginal(entry) + ": it is missing");
    return Failed(
        entry, "its backup '" + entry.backupName + "' cannot be opened: " + std::strerror(error));
  }
  struct stat backupStat;
  if (::fstat(backup.get(), &backupStat) != 0) {
    return Failed(entry, FileError::FromErrno(FileOperation::kCheck, path, errno).what());
  }
  if (!S_ISREG(backupStat.st_mode)) {
    return Refused(entry, NotTheOriginal(entry) + ": it is not a regular file");
  }
  if (static_cast<std::uint64_t>(backupStat.st_size) != entry.original.size) {
    return Refused(entry, NotTheOriginal(entry));
  }
  try {
    rewrite->Begin();
    // Checked as it is copied, so what replaces the file is exactly what was checked.
    if (!AppendBackup(backup.get(), entry, *rewrite)) {
      rewrite->Discard();
      return Refused(entry, NotTheOriginal(entry));
    }
    rewrite->Replace();
  } catch (const FileError& error) {
    // The original stays in the backup directory; a copy of it in the working directory would
    // only be in the way.
    rewrite->Discard();
    if (error.cause() == FileErrorCause::kSharingViolation &&
        error.operation() == FileOperation::kReplace) {
      return {path, UndoOutcome::kChangedSince, {}};
    }
    return Failed(entry, error.what());
  }
  return {path, UndoOutcome::kRestored, {}};
}

}  // namespace

void RunBackup::BeforeReplace(const ReplaceMoment& moment) {
  if (!directory_) Open();
  directory_->Keep(moment.path, moment.targetFd, moment.targetState, written_.Result());
}

std::vector<ManifestEntry> ReadManifest(const std::string& directory) {
  const OpenManifest open = OpenForUndo(directory);
  return ParseManifest(open.manifest.get(), directory);
}

std::vector<ManifestEntry> ReadManifest(int directoryFd, int manifestFd,
                                        const std::string& directory) {
  CheckTrusted(directoryFd, directory);
  CheckManifestFile(manifestFd, JoinPath(directory, kManifestName));
  return ParseManifest(manifestFd, directory);
}

std::vector<UndoResult> UndoBackup(const std::string& directory) {
  const OpenManifest open = OpenForUndo(directory);
  if (::flock(open.manifest.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    throw FileError(
        CauseFromErrno(error), FileOperation::kLock, JoinPath(directory, kManifestName), error,
        Leftover::kNothing,
        error == EWOULDBLOCK ? "a run or another undo is using it" : std::strerror(error));
  }
  const std::vector<ManifestEntry> entries = ParseManifest(open.manifest.get(), directory);
  std::vector<UndoResult> results;
  // Latest first, so a file named twice ends with its earliest original.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    results.push_back(UndoOne(open.directory.get(), *it));
    results.back().backup = JoinPath(directory, it->backupName);
  }
  return results;
}

}  // namespace mirevo
