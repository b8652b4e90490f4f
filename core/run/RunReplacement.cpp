#include "core/run/RunReplacement.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/base/Thread.h"
#include "core/base/ThreadSafety.h"
#include "core/file/InFlightJournal.h"
#include "core/run/FilesInFlight.h"
#include "core/run/SharedWalk.h"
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

// What the look at every file before the first replacement found.
class Look {
 public:
  explicit Look(std::size_t files) : results_(files) {}

  void Add(std::size_t file, RewriteResult result) {
    if (result.blocker) {
      blockers_.push_back(*result.blocker);
      blocked_.push_back(file);
    } else if (result.changed) {
      if (result.inode != 0) linked_.push_back({changing_.size(), {result.device, result.inode}});
      changing_.push_back(file);
      sizes_.push_back(result.size);
    } else {
      // Most files stay as they are and count nothing: the counts are told again from nothing.
      if (std::all_of(result.replacements.begin(), result.replacements.end(),
                      [](std::uint64_t n) { return n == 0; })) {
        result.replacements = {};
      }
      results_[file] = std::move(result);
    }
  }
  void Refused(const FileError& error) {
    blockers_.push_back(error.WithLeftover(Leftover::kNothing));
  }

  bool Changes(std::size_t file) const { return changes_.empty() || changes_[file]; }
  // The result of a file that stays as it is, as its rewrite would give it.
  RewriteResult Unchanged(std::size_t file, std::size_t pairCount) const {
    RewriteResult result = results_[file];
    if (result.replacements.empty()) result.replacements.assign(pairCount, 0);
    return result;
  }
  const std::vector<std::size_t>& changing() const { return changing_; }
  // For each file of changing(), its size when it was looked at.
  const std::vector<std::uint64_t>& sizes() const { return sizes_; }
  // For each file of changing(), the one before it there that is the same file under another
  // name, or npos; empty where no file that changes has another name.
  std::vector<std::size_t> SameFileBefore() const {
    if (linked_.empty()) return {};
    std::vector<std::size_t> before(changing_.size(), static_cast<std::size_t>(-1));
    std::map<std::pair<dev_t, ino_t>, std::size_t> last;
    for (const auto& [position, identity] : linked_) {
      const auto [seen, first] = last.try_emplace(identity, position);
      if (!first) before[position] = std::exchange(seen->second, position);
    }
    return before;
  }
  // The files that would change but would stop the run.
  const std::vector<std::size_t>& blocked() const { return blocked_; }
  bool stops() const { return !blockers_.empty(); }

  // Throws RunBlocked, with `found`, where a file would stop the run; otherwise readies Changes.
  void Conclude(RunTotals found = {}) {
    if (!blockers_.empty()) throw RunBlocked(std::move(blockers_), std::move(found));
    changes_.assign(results_.size(), false);
    for (const std::size_t file : changing_) changes_[file] = true;
  }

 private:
  std::vector<RewriteResult> results_;
  std::vector<std::size_t> changing_;
  std::vector<std::uint64_t> sizes_;
  // Where in changing_ a file with more than one name lies, and which file it is.
  std::vector<std::pair<std::size_t, std::pair<dev_t, ino_t>>> linked_;
  std::vector<std::size_t> blocked_;
  std::vector<bool> changes_;
  std::vector<FileError> blockers_;
};

// The first of the failures that end a look, kept for its caller's thread.
class FirstFailure {
 public:
  void Keep(std::exception_ptr failure) MIREVO_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (failure_ == nullptr) failure_ = std::move(failure);
  }
  // Once every thread that could Keep one is gone.
  void Rethrow() MIREVO_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (failure_ != nullptr) std::rethrow_exception(failure_);
  }

 private:
  Mutex mutex_;
  std::exception_ptr failure_ MIREVO_GUARDED_BY(mutex_);
};

// The look on `workers` threads, each taking the next few files of one directory not yet taken:
// no file waits for another, as the verdicts need no order, and each directory is had from the
// walk (one caller at a time) once for every few of its files.
void LookInParallel(TargetWalk& walk, const PairList& pairs, const RewriteOptions& options,
                    std::size_t workers, Look& found, RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  constexpr std::size_t kChunk = 64;
  std::vector<std::size_t> chunks;  // where each chunk begins; one directory's files each
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (f == 0 || walk.DirectoryOf(f) != walk.DirectoryOf(f - 1) || f - chunks.back() == kChunk) {
      chunks.push_back(f);
    }
  }
  chunks.push_back(files.size());
  std::vector<std::optional<RewriteResult>> results(files.size());
  std::vector<std::unique_ptr<const FileError>> refusals(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> over{false};
  SharedWalk shared(walk);
  FirstFailure other;  // what is not a file's refusal ends the look: a stop, no memory
  RewriteOptions own = options;
  own.readCounter = nullptr;  // many files are read at once: no one file's bytes to show
  // The workers keep the cores busy: a file's stream starts no helpers of its own.
  own.threadedStream = false;
  const auto work = [&] {
    for (std::size_t c;
         !over.load(std::memory_order_relaxed) && (c = next.fetch_add(1)) + 1 < chunks.size();) {
      std::size_t f = chunks[c];
      try {
        const std::shared_ptr<const FileDescriptor> directory = shared.DirectoryOf(f);
        // One directory's files: what is learned of it once serves them all.
        DirectoryFacts facts;
        RewriteOptions here = own;
        here.directoryFacts = &facts;
        for (; f < chunks[c + 1]; ++f) {
          try {
            results[f] = ReplaceInFile(files[f], pairs, here, directory->get());
          } catch (const FileError& error) {
            refusals[f] = std::make_unique<const FileError>(error);
          }
          if (progress != nullptr) progress->Looked();
        }
      } catch (const FileError& error) {
        // The directory was replaced meanwhile: each of its files is refused as the run would.
        for (; f < chunks[c + 1]; ++f) refusals[f] = std::make_unique<const FileError>(error);
      } catch (...) {
        other.Keep(std::current_exception());
        over = true;
      }
    }
  };
  {
    std::vector<Thread> threads;
    try {
      for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work, kWorkerStack);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: this one looks as well.
    }
    work();
  }
  other.Rethrow();
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (refusals[f]) {
      found.Refused(*refusals[f]);
    } else {
      found.Add(f, *std::move(results[f]));
    }
  }
}

// Every file looked at as a dry run would, without the observers: which will change, and which
// would stop the run, on `workers` threads: -j bounds what the run reads at once as well.
Look LookAtEveryFile(TargetWalk& walk, const PairList& pairs, const RewriteOptions& options,
                     std::size_t workers, RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  RewriteOptions look = options;
  look.dryRun = true;
  look.checkReplaceable = true;
  look.stopAtFirstChange = true;  // a file that changes is read again by its rewrite
  look.tee = nullptr;
  look.beforeReplace = {};
  look.calls = nullptr;  // a test's failures are for the rewrites themselves
  // The bytes of a large file move while it is looked at too.
  if (progress != nullptr) look.readCounter = &progress->current();
  Look found(files.size());
  if (workers <= 1) {
    DirectoryFacts facts;
    look.directoryFacts = &facts;
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (f > 0 && walk.DirectoryOf(f) != walk.DirectoryOf(f - 1)) facts = {};
      try {
        found.Add(f, ReplaceInFile(files[f], pairs, look, walk.DirectoryFd(f)));
      } catch (const FileError& error) {
        found.Refused(error);
      }
      if (progress != nullptr) progress->Looked();
    }
    return found;
  }
  LookInParallel(walk, pairs, look, workers, found, progress);
  return found;
}

// What a refused run would have replaced: the look read the files that change only up to their
// first change, so those (and the ones that would stop the run) are counted again in full.
RunTotals WhatTheLookFound(TargetWalk& walk, const PairList& pairs, const RewriteOptions& options,
                           const Look& look) {
  const std::vector<std::string>& files = walk.files();
  RewriteOptions count = options;
  count.dryRun = true;
  count.checkReplaceable = false;
  count.stopAtFirstChange = false;
  count.tee = nullptr;
  count.readCounter = nullptr;
  count.calls = nullptr;
  std::vector<bool> again(files.size(), false);
  for (const std::size_t f : look.changing()) again[f] = true;
  for (const std::size_t f : look.blocked()) again[f] = true;
  RunTotals found;
  found.files = files.size();
  found.complete = false;
  found.replacements.assign(pairs.size(), 0);
  for (std::size_t f = 0; f < files.size(); ++f) {
    RewriteResult result = look.Unchanged(f, pairs.size());
    if (again[f]) {
      try {
        result = ReplaceInFile(files[f], pairs, count, walk.DirectoryFd(f));
      } catch (const FileError&) {
        continue;  // gone or changed since the look: nothing to count
      }
    }
    if (result.changed) ++found.changed;
    for (std::size_t i = 0; i < result.replacements.size() && i < pairs.size(); ++i) {
      found.replacements[i] += result.replacements[i];
    }
  }
  return found;
}

// For a file the look found to stay as it is: the observers hear of it as of a rewrite that
// changed nothing, and it needs no second read. False for a file to rewrite.
bool TellUnchanged(const Look* look, std::size_t f, const std::string& file, const PairList& pairs,
                   RunObserver& observer, RunProgress* progress) {
  if (look == nullptr || look->Changes(f)) return false;
  if (progress != nullptr) progress->FileDone();
  observer.OnFileDone(file, look->Unchanged(f, pairs.size()));
  return true;
}

// Every file after the one before it, on this thread.
void RewriteOneByOne(TargetWalk& walk, const PairList& pairs, RunObserver& observer,
                     const RewriteOptions& options, const Look* look, RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  RewriteOptions counted = options;
  if (progress != nullptr) counted.readCounter = &progress->current();
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& file = files[f];
    for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
    if (TellUnchanged(look, f, file, pairs, observer, progress)) continue;
    const int directoryFd = walk.DirectoryFd(f);
    std::this_thread::yield();
    const RewriteResult result = ReplaceInFile(file, pairs, counted, directoryFd);
    if (progress != nullptr) progress->FileDone();
    observer.OnFileDone(file, result);
  }
}

// Files prepared on `workers` threads ahead of this one, which replaces them and reports them in
// walk order: what the observers, the tee and the hook see is what RewriteOneByOne gives them.
void RewriteInFlight(TargetWalk& walk, const PairList& pairs, RunObserver& observer,
                     const RewriteOptions& options, std::uint64_t byteBudget, std::size_t workers,
                     std::size_t window, const Look* look, RunProgress* progress) {
  const std::vector<std::string>& files = walk.files();
  InFlightSelection selection;
  if (look != nullptr) {
    selection.files = look->changing();
    selection.sizes = look->sizes();
    selection.sameFileBefore = look->SameFileBefore();
  }
  FilesInFlight inFlight(walk, pairs, options, byteBudget, workers, window, std::move(selection));
  std::size_t position = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string& file = files[f];
    for (const std::string& search : pairs.searchStrings) observer.OnRunStep(file, search);
    if (TellUnchanged(look, f, file, pairs, observer, progress)) continue;
    FilesInFlight::Prepared prepared = inFlight.Take(position++, progress);
    if (options.tee != nullptr) prepared.rewrite->Replay(*options.tee);
    prepared.rewrite->Commit(options.beforeReplace);
    if (progress != nullptr) progress->FileDone();
    observer.OnFileDone(file, prepared.rewrite->result());
    inFlight.Retire(std::move(prepared));
  }
}

// The walk's report with what the journal found first; a file both name is named once.
DiscoveryReport WithJournal(const DiscoveryReport& walked, const InFlightJournal* journal) {
  if (journal == nullptr || journal->found().empty()) return walked;
  DiscoveryReport report = walked;
  report.strayFiles = journal->found();
  for (const StrayFile& met : walked.strayFiles) {
    if (std::none_of(report.strayFiles.begin(), report.strayFiles.end(),
                     [&](const StrayFile& named) { return named.path == met.path; })) {
      report.strayFiles.push_back(met);
    }
  }
  return report;
}

}  // namespace

RunBlocked::RunBlocked(std::vector<FileError> blockers, RunTotals found)
    : FileError(blockers.front()), blockers_(std::move(blockers)), found_(std::move(found)) {}

void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RunOptions& options, RunProgress* progress) {
  // However the run ends, a display polling `progress` hears that it is over.
  struct Finished {
    RunProgress* progress;
    ~Finished() {
      if (progress != nullptr) progress->Finish();
    }
  } const finished{progress};
  const WorkingDirectoryLock lock;
  // Before the walk, so that what the journal takes back is not met there again.
  std::optional<InFlightJournal> journal;
  if (!options.dryRun) {
    try {
      journal.emplace(CurrentDirectory());
    } catch (const FileError&) {
      // With no name for the working directory the journal could not name its files.
    }
  }
  TargetWalk walk;
  walk.Collect(parameters);
  const std::vector<std::string>& files = walk.files();
  observer.OnDiscovery(WithJournal(walk.report(), journal ? &*journal : nullptr));
  if (progress != nullptr) progress->Start(files.size());
  observer.OnRunStart(files.size(), pairs.size());
  const WorkingDirectoryState workingDirectory = WorkingDirectoryState::Inspect();
  RewriteOptions rewriteOptions = options;
  rewriteOptions.workingDirectory = &workingDirectory;
  rewriteOptions.match = parameters.match;
  rewriteOptions.journal = journal ? &*journal : nullptr;
  rewriteOptions.skipBinary = !parameters.binary;
  const std::unique_ptr<const PairPlan> plan =
      PairPlan::ForRun(pairs, parameters.match, parameters.pairFile);
  rewriteOptions.plan = plan.get();
  // Without pairs nothing would change: no file is opened.
  if (pairs.empty()) {
    observer.OnRunComplete();
    return;
  }
  const std::size_t workers =
      std::min(options.jobs == 0 ? UsableCores() : options.jobs, files.size());
  const std::size_t window = workers > 1 ? FilesInFlightWindow(workers) : 1;
  // A dry run tells of the files a run would stop on; a run stops before its first replacement
  // where it can know. One file needs no second look: its own checks come before its replacement.
  std::optional<Look> look;
  if (options.dryRun) {
    rewriteOptions.checkReplaceable = true;
  } else if (files.size() > 1) {
    // A display tells what the run does before its first file is done.
    if (progress != nullptr) progress->StartLook();
    look.emplace(LookAtEveryFile(walk, pairs, rewriteOptions, window > 1 ? workers : 1, progress));
    if (progress != nullptr) progress->EndLook();
    look->Conclude(look->stops() && options.countRefused
                       ? WhatTheLookFound(walk, pairs, rewriteOptions, *look)
                       : RunTotals{});
  }
  // Many files at once need temporary files without a name; where the file system has none,
  // they go one after another under the one name.
  const Look* const found = look ? &*look : nullptr;
  if (window > 1 && (options.dryRun || AnonymousTempFilesWork())) {
    RewriteInFlight(walk, pairs, observer, rewriteOptions, options.bytesInFlight, workers, window,
                    found, progress);
  } else {
    RewriteOneByOne(walk, pairs, observer, rewriteOptions, found, progress);
  }
  observer.OnRunComplete();
}

}  // namespace mirevo
