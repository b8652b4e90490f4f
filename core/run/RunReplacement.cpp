#include "core/run/RunReplacement.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/run/FilesInFlight.h"
#include "core/walk/TargetWalk.h"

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

// Every file after the one before it, on this thread.
void RewriteOneByOne(TargetWalk& walk, const PairList& pairs, RunObserver& observer,
                     const RewriteOptions& options, RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  RewriteOptions counted = options;
  if (progress != nullptr) counted.readCounter = &progress->current();
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& file = files[f];
    const int directoryFd = walk.DirectoryFd(f);
    for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
    std::this_thread::yield();
    const RewriteResult result = ReplaceInFile(file, pairs, counted, directoryFd);
    if (progress != nullptr) progress->FileDone();
    observer.OnFileDone(file, result);
  }
}

// Files prepared on `workers` threads ahead of this one, which replaces them and reports them in
// walk order: what the observers, the tee and the hook see is what RewriteOneByOne gives them.
void RewriteInFlight(TargetWalk& walk, const PairList& pairs, RunObserver& observer,
                     const RewriteOptions& options, std::size_t workers, std::size_t window,
                     RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  FilesInFlight inFlight(walk, pairs, options, workers, window);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& file = files[f];
    for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
    FilesInFlight::Prepared prepared = inFlight.Take(f, progress);
    if (options.tee != nullptr) prepared.rewrite->Replay(*options.tee);
    prepared.rewrite->Commit(options.beforeReplace);
    if (progress != nullptr) progress->FileDone();
    observer.OnFileDone(file, prepared.rewrite->result());
  }
}

}  // namespace

void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RewriteOptions& options, RunProgress* progress) {
  // However the run ends, a display polling `progress` hears that it is over.
  struct Finished {
    RunProgress* progress;
    ~Finished() {
      if (progress != nullptr) progress->Finish();
    }
  } const finished{progress};
  const WorkingDirectoryLock lock;
  TargetWalk walk(parameters);
  const std::vector<std::string>& files = walk.files();
  observer.OnDiscovery(walk.report());
  if (progress != nullptr) progress->Start(files.size());
  observer.OnRunStart(files.size(), pairs.size());
  const WorkingDirectoryState workingDirectory = WorkingDirectoryState::Inspect();
  RewriteOptions rewriteOptions = options;
  rewriteOptions.workingDirectory = &workingDirectory;
  // Without pairs nothing would change: no file is opened.
  if (pairs.empty()) {
    observer.OnRunComplete();
    return;
  }
  const std::size_t workers =
      std::min(options.jobs == 0 ? UsableCores() : options.jobs, files.size());
  const std::size_t window = workers > 1 ? FilesInFlightWindow(workers) : 1;
  // Many files at once need temporary files without a name; where the file system has none,
  // they go one after another under the one name.
  if (window > 1 && (options.dryRun || AnonymousTempFilesWork())) {
    RewriteInFlight(walk, pairs, observer, rewriteOptions, workers, window, progress);
  } else {
    RewriteOneByOne(walk, pairs, observer, rewriteOptions, progress);
  }
  observer.OnRunComplete();
}

}  // namespace mirevo
