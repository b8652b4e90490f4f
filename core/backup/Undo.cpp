#include "core/backup/Undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/backup/Manifest.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/file/Fingerprint.h"
#include "core/file/Rewrite.h"
#include "core/walk/SafeOpen.h"

namespace mirevo {

namespace {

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
