#include "core/RunReplacement.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <utility>

#include "core/CommandLine.h"
#include "core/DirectoryListing.h"
#include "core/FileDescriptor.h"
#include "core/FileError.h"
#include "core/NameMatch.h"

namespace mirevo {

namespace {

// The temporary file's name is fixed, so one working directory serves one run at a time. Its own
// lock is free between two rewrites, where a second run could take the name and make the first
// fail halfway; so the working directory is locked for the whole run.
class WorkingDirectoryLock {
 public:
  WorkingDirectoryLock() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) {
      // Without the lock a second run could make this one fail half way: refuse before any file
      // is touched.
      const int openError = errno;
      throw FileError(
          CauseFromErrno(openError), FileOperation::kLock, {}, openError, Leftover::kNothing,
          "the working directory" + Named() + " cannot be opened to lock it (" +
              std::strerror(openError) + "); run mirevo from a directory you may read and write");
    }
    // A file system without locks still has the temporary file's own lock.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
    throw FileError(FileErrorCause::kSharingViolation, FileOperation::kLock, {}, EWOULDBLOCK,
                    Leftover::kNothing,
                    "another program holds the working directory" + Named() +
                        " locked (is another mirevo running there?)");
  }

 private:
  static std::string Named() {
    try {
      return " '" + CurrentDirectory() + "'";
    } catch (const FileError&) {
      return {};
    }
  }

  FileDescriptor fd_;
};

// The directory of the files being rewritten, opened once for all of them: each step of a rewrite
// then starts from it instead of resolving the whole path again. Where it cannot be opened, the
// steps resolve the path themselves (and report what fails).
class TargetDirectory {
 public:
  int For(const std::string& file) {
    const std::string_view directory = SplitLastComponent(file).directory;
    if (directory != path_) {
      path_.assign(directory);
      fd_ = FileDescriptor(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return fd_.get();
  }

 private:
  std::string path_;
  FileDescriptor fd_;
};

}  // namespace

std::vector<std::string> CollectTargetFiles(const RunParameters& parameters) {
  std::vector<std::string> files;
  std::deque<std::string> queue{parameters.targetDir};
  // Directories reached twice (bind mounts, or the same tree named two ways) are listed once.
  std::set<std::pair<dev_t, ino_t>> entered;
  DirectoryEntries entries;
  while (!queue.empty()) {
    const std::string directory = std::move(queue.front());
    queue.pop_front();
    if (!ListDirectory(directory, entries)) continue;
    if (!entered.emplace(entries.device, entries.inode).second) continue;
    for (const std::string& name : entries.files) {
      if (MatchName(parameters.targetPattern, name)) files.push_back(JoinPath(directory, name));
    }
    if (!parameters.recurse) break;
    for (const std::string& name : entries.directories) {
      if (name.front() != '.') queue.push_back(JoinPath(directory, name));
    }
  }
  return files;
}

void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RewriteOptions& options) {
  const WorkingDirectoryLock lock;
  const std::vector<std::string> files = CollectTargetFiles(parameters);
  observer.OnRunStart(files.size(), pairs.size());
  TargetDirectory directory;
  // Without pairs nothing would change: no file is opened.
  if (!pairs.empty()) {
    for (const std::string& file : files) {
      const int directoryFd = directory.For(file);
      for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
      std::this_thread::yield();
      const RewriteResult result = ReplaceInFile(file, pairs, options, directoryFd);
      observer.OnFileDone(file, result);
    }
  }
  observer.OnRunComplete();
}

}  // namespace mirevo
