#include "core/RunReplacement.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/CommandLine.h"
#include "core/FileDescriptor.h"
#include "core/FileError.h"
#include "core/TargetWalk.h"

namespace mirevo {

namespace {

// The temporary file's name is fixed, so one working directory serves one run at a time. Its own
// lock is free between two rewrites, where a second run could take the name and make the first
// fail halfway; so the working directory is locked for the whole run.
class WorkingDirectoryLock {
 public:
  WorkingDirectoryLock() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A directory that cannot be opened or locked (no read right, no locks on a network file
    // system) still has the temporary file's lock.
    if (fd_.get() < 0 || ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
      return;
    }
    std::string directory;
    try {
      directory = " '" + CurrentDirectory() + "'";
    } catch (const FileError&) {
    }
    throw FileError(FileErrorCause::kSharingViolation, FileOperation::kLock, {}, EWOULDBLOCK,
                    Leftover::kNothing,
                    "another mirevo run is using the working directory" + directory);
  }

 private:
  FileDescriptor fd_;
};

}  // namespace

void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RewriteOptions& options) {
  const WorkingDirectoryLock lock;
  TargetWalk walk(parameters);
  const std::vector<std::string>& files = walk.files();
  observer.OnDiscovery(walk.report());
  observer.OnRunStart(files.size(), pairs.size());
  // Without pairs nothing would change: no file is opened.
  if (!pairs.empty()) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string& file = files[f];
      const int directoryFd = walk.DirectoryFd(f);
      for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
      std::this_thread::yield();
      const RewriteResult result = ReplaceInFile(file, pairs, options, directoryFd);
      observer.OnFileDone(file, result);
    }
  }
  observer.OnRunComplete();
}

}  // namespace mirevo
