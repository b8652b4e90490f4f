// The files of a run prepared ahead on worker threads (opened, locked, read, their new content
// written to anonymous temporary files) and handed to the one committer strictly in walk order.
// At most `window` files are in flight at once, so descriptors and memory stay bounded. Once the
// committer stops taking (a failure, a stop), the workers stop too; whatever was prepared and not
// taken is dropped when this object goes, leaving nothing behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/Cores.h"
#include "core/base/FileDescriptor.h"
#include "core/base/PairList.h"
#include "core/base/Thread.h"
#include "core/base/ThreadSafety.h"
#include "core/file/ReplaceInFile.h"
#include "core/run/RunProgress.h"
#include "core/run/SharedWalk.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

// How many files may be in flight for `workers` workers under the process's descriptor limit:
// each holds its target and its temporary file open.
std::size_t FilesInFlightWindow(std::size_t workers);

// Whether the working directory's file system gives anonymous temporary files.
bool AnonymousTempFilesWork();

// Which of the walk's files are in flight, in which order (empty: all, in walk order), and
// whether a failure stops the files after it (a run) or not (a look that gathers every failure).
// A file with several names among them is rewritten under one name after the other, as one after
// another would: `sameFileBefore` gives, for each position, the earlier one that is the same file
// (npos: none), whose rewrite lets go of it before this one is opened; empty where there is none.
struct InFlightSelection {
  std::vector<std::size_t> files;
  // For each of `files`, its size as a look found it, for the window of bytes in flight; empty
  // where no look came first (each size is then asked for).
  std::vector<std::uint64_t> sizes;
  bool keepGoing = false;
  std::vector<std::size_t> sameFileBefore;
};

class FilesInFlight {
 public:
  // A prepared file and the directory it is reached from, which must outlive it. With
  // `keepGoing`, a file that failed has no rewrite and its failure instead.
  struct Prepared {
    std::shared_ptr<const FileDescriptor> directory;
    std::unique_ptr<PreparedRewrite> rewrite;
    std::exception_ptr failure;
    std::size_t position = 0;  // in the selection
  };

  // `walk` and `pairs` must outlive this object; `walk` is only reached under its own lock.
  // `options.stop` is watched by Take; the workers stop at it as well.
  // `byteBudget` bounds the bytes of targets prepared and not yet taken
  // (RunOptions::bytesInFlight).
  FilesInFlight(TargetWalk& walk, const PairList& pairs, const RewriteOptions& options,
                std::uint64_t byteBudget, std::size_t workers, std::size_t window,
                InFlightSelection selection = {});
  ~FilesInFlight();
  FilesInFlight(const FilesInFlight&) = delete;
  FilesInFlight& operator=(const FilesInFlight&) = delete;

  // The prepared rewrite of the selection's file `position`, waiting for it; files are taken in
  // order, each once. Rethrows what preparing it threw (unless `keepGoing`); throws
  // RunInterrupted once a stop was requested. While it waits, `progress` (if set) is told how far
  // the file's worker has read it.
  Prepared Take(std::size_t position, RunProgress* progress = nullptr);
  // Hands back a file taken and done with: the workers close and free it, which costs the
  // committer more than a small file's replacement.
  void Retire(Prepared done) MIREVO_EXCLUDES(retiredMutex_);

 private:
  // A file's place while it is in flight. Its worker fills it, then sets `ready`; the committer
  // empties it after `ready`, then moves `taken_` on, which frees it for the file `window_` on.
  struct Slot {
    Prepared prepared;
    std::exception_ptr failure;
    ReadCounter counter;      // how far its worker has read the file
    std::uint64_t bytes = 0;  // its share of bytesInFlight_, given back when it is taken
    std::atomic<bool> ready{false};
  };

  // The directory a worker's last file lay in.
  struct Directory {
    std::size_t index = static_cast<std::size_t>(-1);
    std::shared_ptr<const FileDescriptor> descriptor;
  };

  void Work();
  // Frees what the committer handed back so far.
  void DropRetired() MIREVO_EXCLUDES(retiredMutex_);
  void Prepare(std::size_t position, Slot& slot, Directory& last);
  // Waits until `size` more bytes fit in the budget, or `position` is the next file to replace.
  // False once the committer takes no more.
  bool WaitForRoom(std::size_t position, std::uint64_t size);
  // Waits until the file at `position` was handed back and let go of. False once the committer
  // takes no more.
  bool WaitUntilLetGo(std::size_t position);
  std::shared_ptr<const FileDescriptor> DirectoryOf(std::size_t index, Directory& last);
  // Wakes whoever sleeps on `wakes`, if anyone does; call after the change they wait for.
  void Wake(std::condition_variable& wakes, bool all);
  bool Stopped() const;
  // The committer takes no more: every worker returns.
  void Over();

  TargetWalk& walk_;
  const PairList& pairs_;
  RewriteOptions options_;             // the workers' own: no tee, no hook, their stop flag
  const std::atomic<bool>* userStop_;  // the run's stop request
  const bool replays_;                 // the committer sends each file's content to the run's tee
  const InFlightSelection selection_;
  const std::size_t count_;
  const std::size_t window_;
  std::atomic<bool> over_{false};         // the committer stopped taking: workers return
  std::atomic<int> spareThreads_;         // for large files that read and write on helper threads
  std::atomic<std::size_t> next_{0};      // the next file a worker claims
  std::atomic<std::size_t> taken_{0};     // files the committer has taken
  std::atomic<std::size_t> firstFailed_;  // no file after it is prepared
  const std::uint64_t byteBudget_;
  std::atomic<std::uint64_t> bytesInFlight_{0};  // sizes of the files prepared and not taken
  std::vector<Slot> slots_;                      // file i in slots_[i % window_]
  std::vector<bool> awaited_;  // another name of the same file comes later: let go of it at once
  std::atomic<std::size_t> letGo_{0};  // every awaited file before this position is closed

  SharedWalk shared_;

  Mutex retiredMutex_;
  std::vector<Prepared> retired_ MIREVO_GUARDED_BY(retiredMutex_);

  // Only for sleeping: the state above is in atomics, each change followed by a Wake.
  std::mutex sleepMutex_;
  std::condition_variable committerWakes_;  // the next file is ready
  std::condition_variable windowMoved_;     // workers waiting for a free slot; the run is over
  std::atomic<int> sleepers_{0};

  std::vector<Thread> threads_;  // last: joined before anything else goes
};

}  // namespace mirevo
