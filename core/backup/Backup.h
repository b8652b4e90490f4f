// The backup directory of one run. Before a run replaces a file, the file's original is kept in
// the directory (a hard link to the original where the directory is on the same file system, a
// copy otherwise) and its line appended to the directory's manifest (core/backup/Manifest.h).
// Each line is written before its file is replaced, so whatever stops a run, every file it
// replaced is in the manifest; core/backup/Undo.h puts the originals back.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/base/CommitCalls.h"
#include "core/base/FileDescriptor.h"
#include "core/file/Fingerprint.h"
#include "core/file/Rewrite.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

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

}  // namespace mirevo
