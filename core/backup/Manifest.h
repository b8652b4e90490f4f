// The manifest of a backup directory: a header line, then one line a file the run replaced,
// appended before the file is replaced: the original's name in the directory, its mode and
// owner, the fingerprints of the content the run wrote and of the original, and the file's
// absolute path with every symbolic link resolved. Only this user's manifest, in a directory
// nobody else may write, is trusted: an undo writes wherever it says.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/file/Fingerprint.h"

namespace mirevo {

// The manifest's name inside the backup directory.
inline constexpr char kManifestName[] = "manifest";
// Its first line, which names the version of the format.
inline constexpr char kManifestHeader[] = "mirevo backup manifest 2\n";

// One file of a manifest.
struct ManifestEntry {
  std::string path;        // absolute, without symbolic links, "." or ".." steps
  std::string backupName;  // the original's name in the backup directory: digits only
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  ContentFingerprint written;
  ContentFingerprint original;
};

// The line of the manifest that records `entry`, its line end included.
std::string ManifestLine(const ManifestEntry& entry);

// The entries of the manifest in `directory`, in the order the files were replaced. Throws
// FileError when the manifest cannot be read, is no regular file or not mirevo's, has a damaged
// line or a last line without its line end (a run writes whole lines only), is of an earlier
// version that kept no fingerprint of the originals, or is not owned by this user.
std::vector<ManifestEntry> ReadManifest(const std::string& directory);

// The same for a backup directory and its manifest already open (as `directoryFd` and
// `manifestFd`), so that what is read is the very file the caller holds; `directory` names it in
// errors.
std::vector<ManifestEntry> ReadManifest(int directoryFd, int manifestFd,
                                        const std::string& directory);

// Whether `directory` holds a manifest that a new run may not take over: one that lists files,
// or that cannot be read as an empty manifest. Looks only; false where there is no manifest.
bool HoldsBackupsOfARun(const std::string& directory);

// What the backup and the undo share of the directory and its manifest.

// Throws the FileError that refuses `path` as the backup directory, for `detail`.
[[noreturn]] void RefuseBackupDirectory(const std::string& path, FileErrorCause cause,
                                        int systemError, const std::string& detail);
// Opens the backup directory itself, refusing a link or anything that is not a directory.
FileDescriptor OpenBackupDirectory(const std::string& path);
// Whether the open manifest `fd` lists no file: its header alone, or less of it, as a run killed
// before the header leaves it (a read error counts as not).
bool IsEmptyManifest(int fd);
// Throws FileError unless this user owns the open file or directory `fd` and nobody else may
// write to it.
void CheckTrusted(int fd, const std::string& path);

struct OpenManifest {
  FileDescriptor directory;
  FileDescriptor manifest;
};
// Opens the backup directory and its manifest for reading, each checked as trusted.
OpenManifest OpenForUndo(const std::string& directory);
// The entries of the open manifest `fd` of `directory`, as ReadManifest reads them.
std::vector<ManifestEntry> ParseManifest(int fd, const std::string& directory);

}  // namespace mirevo
