#include "core/backup/Manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/base/FileError.h"
#include "core/base/FileIo.h"
#include "core/base/Path.h"

namespace mirevo {

namespace {

// Its lines named no fingerprint of the originals.
constexpr char kFirstManifestHeader[] = "mirevo backup manifest 1\n";

// What a run killed between making its manifest and writing the header leaves: it had replaced
// nothing yet.
bool HeaderCutShort(std::string_view text) {
  return text.size() < sizeof kManifestHeader - 1 &&
         std::string_view(kManifestHeader).starts_with(text);
}

}  // namespace

[[noreturn]] void RefuseBackupDirectory(const std::string& path, FileErrorCause cause,
                                        int systemError, const std::string& detail) {
  throw FileError(cause, FileOperation::kOpen, path, systemError, Leftover::kNothing,
                  "as the backup directory: " + detail);
}

// Opens the backup directory itself, refusing a link or anything that is not a directory.
FileDescriptor OpenBackupDirectory(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    RefuseBackupDirectory(path, FileErrorCause::kNotRegularFile, 0, "it is a symbolic link");
  }
  if (error == ENOTDIR) {
    RefuseBackupDirectory(path, FileErrorCause::kNotRegularFile, 0, "it is not a directory");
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
  if (got < 0) return false;
  const std::string_view text(head, static_cast<std::size_t>(got));
  return text == kManifestHeader || HeaderCutShort(text);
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

bool HoldsBackupsOfARun(const std::string& directory) {
  // O_NONBLOCK: a FIFO must not hang the look; it reads as no empty manifest.
  const FileDescriptor manifest(::open(JoinPath(directory, kManifestName).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (manifest.get() < 0) return errno != ENOENT;
  return !IsEmptyManifest(manifest.get());
}

namespace {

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

}  // namespace

OpenManifest OpenForUndo(const std::string& directory) {
  OpenManifest open{OpenBackupDirectory(directory), FileDescriptor()};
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

namespace {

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

}  // namespace

std::string ManifestLine(const ManifestEntry& entry) {
  char fields[192];
  std::snprintf(fields, sizeof fields,
                "%s %o %u %u %" PRIu64 " %016" PRIx64 " %" PRIu64 " %016" PRIx64 " ",
                entry.backupName.c_str(), static_cast<unsigned>(entry.mode),
                static_cast<unsigned>(entry.owner), static_cast<unsigned>(entry.group),
                entry.written.size, entry.written.hash, entry.original.size, entry.original.hash);
  return fields + EscapeLine(entry.path) + "\n";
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
  if (HeaderCutShort(text)) return {};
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

}  // namespace mirevo
