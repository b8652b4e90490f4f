// The backup directory of one run, and the undo that puts its originals back.
//
// Before a run replaces a file, the file's original is kept in the directory (a hard link to the
// original where the directory is on the same file system, a copy otherwise) and one line is
// appended to the directory's manifest: the file's absolute path with every symbolic link
// resolved, the original's name in the directory, its mode and owner, and the fingerprints of
// the original and of the content the run wrote. Each line is written before its file is
// replaced, so whatever stops a run, every file it replaced is in the manifest. An undo follows
// no symbolic link on a file's path, and puts an original back only where the file still holds
// exactly what the run wrote and the backup still holds exactly the original; a file that holds
// its original already is passed over, so an undo can be repeated.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/CommitCalls.h"
#include "core/base/FileDescriptor.h"
#include "core/file/Fingerprint.h"
#include "core/file/Rewrite.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

// The manifest's name inside the backup directory.
inline constexpr char kManifestName[] = "manifest";

class BackupDirectory {
 public:
  // Opens `path` for a new run's backups: creates it with mode 0700 where it is missing, writes a
  // new manifest (or takes over one that lists no file and that no run or undo holds) and locks
  // it for the life of the object. Throws FileError when `path` is a symbolic link or not a
  // directory, when its manifest lists files of another run or is in use, or when it cannot be
  // created or written. `calls`, if set, makes the system calls that keep originals (a test's
  // failures); it must outlive the object.
  explicit BackupDirectory(const std::string& path, const CommitCalls* calls = nullptr);

  // Keeps the original of `target`, open as `targetFd` with state `original`, and records it with
  // its fingerprint and `written`, the fingerprint of the content about to replace it. Call it
  // once the new content is complete, just before the target is replaced; the target's file
  // position is left alone. Throws FileError when the original cannot be kept, when `target` no
  // longer names that file, or when the manifest cannot be written; the target must then not be
  // replaced.
  void Keep(const std::string& target, int targetFd, const struct stat& original,
            const ContentFingerprint& written);

  const std::string& path() const { return path_; }

 private:
  // Takes over the manifest already in the directory where it lists no file and nobody holds it.
  void TakeOver();
  // Opens (or keeps) in `parent_` the directory `directory` reached without links, and sets
  // `parentPath_` to that path. Returns false with errno set when it cannot be resolved.
  bool OpenParent(const std::string& directory);

  const CommitCalls& calls_;
  std::string path_;
  std::string workingDirectory_;  // makes relative target paths absolute in the manifest
  FileDescriptor directory_;
  FileDescriptor manifest_;
  unsigned next_ = 1;
  std::string parentGiven_;  // the directory of the last target kept, as the run named it
  std::string parentPath_;   // the same with every symbolic link resolved
  FileDescriptor parent_;    // the same, reached from the root without following a link
};

// Whether `directory` holds a manifest that a new run may not take over: one that lists files,
// or that cannot be read as an empty manifest. Looks only; false where there is no manifest.
bool HoldsBackupsOfARun(const std::string& directory);

// The backups of one run as the engine makes them: the run's tee sends each file's new content
// here, BeforeReplace (the run's hook before a file is replaced) keeps the original and records
// it, and FileDone starts the next file's fingerprint. The directory is opened by Open, once the
// run has found its files, so that it is not among them.
class RunBackup : public ByteSink {
 public:
  explicit RunBackup(std::string path, const CommitCalls* calls = nullptr)
      : path_(std::move(path)), calls_(calls) {}

  // Opens the backup directory; throws FileError as BackupDirectory does.
  void Open() { directory_.emplace(path_, calls_); }
  bool opened() const { return directory_.has_value(); }

  void Write(const char* data, std::size_t size) override { written_.Write(data, size); }
  void BeforeReplace(const ReplaceMoment& moment);
  void FileDone() { written_ = Fingerprinter(); }

 private:
  std::string path_;
  const CommitCalls* calls_;
  std::optional<BackupDirectory> directory_;
  Fingerprinter written_;
};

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

enum class UndoOutcome {
  kRestored,         // the original is back
  kAlreadyOriginal,  // the file holds its original content already; nothing was done
  kChangedSince,     // the file no longer holds what the run wrote; left alone
  kMissing,          // the file is gone; left alone
  kNotRegularFile,   // something other than a regular file has its name; left alone
  kFailed,           // putting the original back failed (see `reason`); the file is unchanged
  kRefused,  // a step of its path is now a link or no directory, or its backup no longer holds the
             // original (see `reason`); left alone
};

struct UndoResult {
  std::string path;
  UndoOutcome outcome;
  std::string reason;  // for kFailed and kRefused: why
  // Where its original is kept: the backup directory as given, joined with the backup's name.
  std::string backup = {};
};

// Puts back every original of the backup `directory` whose file, reached from the root without
// following a symbolic link, still holds what the run wrote and whose backup still holds the
// original, latest first, through the same replacement as a run's (the temporary file, the target
// locked while it is checked and replaced, its mode, owner and access lists kept, left alone if it
// changes meanwhile). The file gets a new modification time, as after any edit. Throws
// FileError when the manifest cannot be read or is in use by a run or another undo.
std::vector<UndoResult> UndoBackup(const std::string& directory);

}  // namespace mirevo
