// Finds the target files of a run: breadth-first from the target directory, in listing order,
// every directory below it reached from the target directory's descriptor without following a
// symbolic link, and each directory entered once by device and inode. Changes no file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/RunParameters.h"
#include "core/file/InFlightJournal.h"

namespace mirevo {

// A listed name (--files-from) that is not taken, and why, in words for the user.
struct RefusedName {
  std::string path;    // as listed, made absolute ("." and ".." folded by name)
  std::string reason;  // "it is a symbolic link, ...", "no such file"
};

// What the collection found besides the targets, for the front end to tell the user.
struct DiscoveryReport {
  std::string pairFileLeftOut;  // where the pair file matched (the first of its names), or empty
  std::vector<std::string> unreadableDirectories;  // directories the user may not list
  std::vector<RefusedName> refused;                // listed names not taken, in list order
  // The name patterns (the target's, then those of --include) that matched no file's name.
  std::vector<std::string> unmatchedPatterns;
  // Hidden files beside targets that a killed run left: those the working directory's journal
  // named (each taken back or not), then those the walk met in its directories that no journal
  // named (not taken back, as a run from another directory may be using one).
  std::vector<StrayFile> strayFiles;
  // Of a run of several targets, the ones whose patterns matched no file, as given.
  std::vector<std::string> emptyTargets;
};

// How the walk lists its directories: the next `batch` directories of its queue at a time, on up
// to `threads` threads (the calling one among them) where a batch holds at least `threadsFrom`.
// Any choice finds the same files in the same order.
struct WalkListing {
  std::size_t threads = 0;      // 0: the cores the process may use, at most 16
  std::size_t batch = 0;        // 0: 256, fewer under a low limit on open descriptors
  std::size_t threadsFrom = 8;  // a smaller batch is listed on the calling thread
};

class NamePatterns;

class TargetWalk {
 public:
  // A walk that keeps the descriptors of the first `keptOpen` directories it lists (by default a
  // share of the process's descriptor limit) open for the rewrites, and opens later ones again.
  // Nothing is opened before Collect.
  explicit TargetWalk(std::size_t keptOpen = DefaultKeptOpen(), const WalkListing& listing = {});

  // Collects the targets of `parameters`, once: a file is taken when its name matches the target's
  // pattern or one of --include's, and neither it nor a directory on its way below the target
  // directory matches one of --exclude's (such a directory is not opened). The targets of
  // `moreTargets` follow the first, each walked the same way from its own directory, and a file
  // that an earlier target took already is not taken again. With
  // `parameters.listed`, the targets are the listed names instead, in list order, each once
  // (by its directory and name), each reached without following a link; a listed name that is
  // missing, no regular file, or refused for another reason is named in report().refused.
  // The temporary file, ".mirevo-new-*" files and the pair file are never targets. Throws
  // FileError, before any file is changed, when a directory cannot be listed for another reason
  // than vanishing or being unreadable, or when one was replaced by a link.
  void Collect(const RunParameters& parameters);

  static std::size_t DefaultKeptOpen();

  // Every target's path, in the order the run takes them.
  const std::vector<std::string>& files() const { return files_; }
  // Which listed directory holds files()[index]: the same number for the files of one directory.
  std::size_t DirectoryOf(std::size_t index) const { return fileDirectory_.at(index); }
  const DiscoveryReport& report() const { return report_; }

  // An open descriptor of the directory that holds files()[index], checked to be the very
  // directory that was listed and still reached by its path without links; valid until the next
  // call. Throws FileError naming the file and the directory on its path that was replaced
  // meanwhile.
  int DirectoryFd(std::size_t index);

 private:
  struct Directory {
    std::string path;      // as shown: the target directory joined with the names below it
    std::string relative;  // below the target directory; empty for the target directory itself
    std::size_t parent;    // index into directories_; a target directory is its own parent
    std::size_t root;      // index into roots_: the target directory it lies in
    dev_t device;
    ino_t inode;
    FileDescriptor fd;  // the listing's descriptor, or closed beyond the kept-open budget
  };

  struct WalkState;

  void CheckPath(std::size_t which, std::size_t index) const;
  // Walks one target directory, appending what it takes to files_ and directories_.
  void CollectBelow(const RunParameters& parameters, const std::string& targetDir,
                    NamePatterns& patterns,
                    const std::vector<RunParameters::FileIdentity>& pairFiles, WalkState& state,
                    bool severalTargets);
  void CollectListed(const RunParameters& parameters,
                     const std::vector<RunParameters::FileIdentity>& pairFiles);
  int ListedDirectoryFd(std::size_t index);
  // Keeps `fd` (state `st`) as the open directory `which`, checked to be the one listed; throws
  // FileError naming file `index` where another stands there now.
  int KeepOpen(FileDescriptor fd, const struct stat& st, std::size_t which, std::size_t index);

  std::size_t keptOpen_;
  WalkListing listing_;
  bool listed_ = false;  // the targets came from a list: directories_ are reopened by path

  std::vector<FileDescriptor> roots_;   // the target directories, as opened by their paths
  std::vector<Directory> directories_;  // every directory listed, parents before children
  std::vector<std::string> files_;
  std::vector<std::size_t> fileDirectory_;  // index into directories_ for every file
  DiscoveryReport report_;
  std::size_t openDirectory_ = static_cast<std::size_t>(-1);
  FileDescriptor openFd_;
};

// The target files of a run alone (see TargetWalk).
std::vector<std::string> CollectTargetFiles(const RunParameters& parameters);

}  // namespace mirevo
