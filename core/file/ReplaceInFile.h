// The rewrite of one target file with a whole pair chain, in place, in one pass.
//
// The target is read once; its new content (every pair applied in order, each seeing what the
// pairs before it produced) goes to the temporary file, which then replaces the target once. At
// every moment the target holds either its old content or its complete new content. A file whose
// content would not change is left alone: no temporary file, same inode, same time stamps.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/PairList.h"
#include "core/file/Rewrite.h"
#include "core/stream/PairPlan.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

// How far a rewrite has read its target, for a display polled from another thread: `size` is set
// once the target is open (and `read` to 0), then `read` after every read block, each a relaxed
// store by the one thread that reads. Either may be read at any moment; together they are only
// about consistent, and `read` may pass `size` when the file grows meanwhile.
struct ReadCounter {
  std::atomic<std::uint64_t> size{0};
  std::atomic<std::uint64_t> read{0};
};

// A file whose first this many bytes hold a NUL byte is taken for binary, as grep and diff take
// it; the first read of a file covers them (see kSmallBlock), so telling costs no read of its own.
inline constexpr std::size_t kBinaryProbeSize = 8 << 10;

// From this file size on, the target is read and its new content written on helper threads
// while the pairs are applied; below it the threads' hand-offs and the cores they wait for cost
// more than reading ahead saves (measured up to 512 MiB, bench/stream_sweep.py).
inline constexpr std::uint64_t kThreadedFrom = std::uint64_t{1} << 30;

// kThreadedFrom, or the number of bytes MIREVO_THREADED_FROM gives (read once), so that tests
// through the program reach the threaded stream with small files.
std::uint64_t DefaultThreadedFrom();

struct RewriteOptions {
  std::size_t bufferSize = kDefaultBufferSize;
  // When set, the rewrite stops, removes its temporary file and throws RunInterrupted.
  const std::atomic<bool>* stop = nullptr;
  // Count only: no temporary file, nothing written, the target untouched.
  bool dryRun = false;
  // If set, also receives the complete new content in order (with dryRun the only sink).
  ByteSink* tee = nullptr;
  // Called once the new content is complete and every check passed, just before it replaces the
  // target; may throw FileError to refuse (the target then keeps its old content).
  std::function<void(const ReplaceMoment&)> beforeReplace;
  // What the run found in the working directory; unset, each rewrite looks for itself.
  const WorkingDirectoryState* workingDirectory = nullptr;
  // Write the new content to an anonymous file in the working directory's file system instead of
  // the temporary file, so that many files can be prepared at once; it is given the temporary
  // file's name only where a failure leaves the complete new content behind.
  bool anonymousTemp = false;
  // If set, told the target's size and how much of it has been read, as the reading goes.
  ReadCounter* readCounter = nullptr;
  // Whether a large file may read and write on helper threads, and from which size: a smaller
  // file streams on the calling thread. Tests lower the size to run both over the same files.
  bool threadedStream = true;
  std::uint64_t threadedFrom = DefaultThreadedFrom();
  // With dryRun: a file that would change is also checked for what would refuse its replacement
  // (RewriteResult::blocker).
  bool checkReplaceable = false;
  // With checkReplaceable: where the facts of the target's open directory are kept from one file
  // to the next of the same directory descriptor (a caller that moves to another directory
  // empties it); unset, each file learns them anew.
  DirectoryFacts* directoryFacts = nullptr;
  // With dryRun: stop reading a file at its first change, for a look that only asks whether it
  // changes; its counts are then those of the part read.
  bool stopAtFirstChange = false;
  // How the search strings match (-i, -w); RunReplacement takes them from the run parameters.
  MatchOptions match;
  // If set, hears of each new content's name beside its target before it is given, so that the
  // next run can take back what a kill leaves there (RunReplacement sets it).
  InFlightJournal* journal = nullptr;
  // Leave a file alone whose first kBinaryProbeSize bytes hold a NUL byte (RewriteResult::binary):
  // it is then read no further. RunReplacement sets it unless the parameters take binary files.
  bool skipBinary = false;
  // The pairs compiled once for the run (made from the same pairs with `match`), which every
  // rewrite and look of the run shares; unset, each rewrite compiles its own.
  const PairPlan* plan = nullptr;
  // If set, makes the system calls of each file's rewrite instead of the real calls (a test's
  // failures); every worker uses it at once, so it must be safe to share between threads.
  const CommitCalls* calls = nullptr;
};

struct RewriteResult {
  std::vector<std::uint64_t> replacements;  // one count per pair, counted on the chain as applied
  bool changed = false;                     // false: the file was left alone (same inode, times)
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
  // Only with RewriteOptions::checkReplaceable: what would refuse the replacement.
  // Shared, as results are copied and a run keeps one per file.
  std::shared_ptr<const FileError> blocker;
  // Which file it is (device and inode) where it has other names as well; both 0 otherwise.
  dev_t device = 0;
  ino_t inode = 0;
  // Only with RewriteOptions::skipBinary: the file looked binary and was left alone, unchanged,
  // after its first read.
  bool binary = false;
  std::uint64_t size = 0;  // the target's size when it was opened
};

// One file's rewrite made ready and not yet committed: the target open and locked, its new content
// complete in the temporary file (or known to equal the old). Dropped without Commit, it leaves
// what its last failure said it left; with an anonymous temporary file, nothing.
class PreparedRewrite {
 public:
  PreparedRewrite(const std::string& path, const PairList& pairs, const RewriteOptions& options,
                  int directoryFd);
  ~PreparedRewrite();
  PreparedRewrite(const PreparedRewrite&) = delete;
  PreparedRewrite& operator=(const PreparedRewrite&) = delete;

  const RewriteResult& result() const { return result_; }
  // Sends the file's complete new content to `sink`, as a tee would have received it while the
  // file was prepared. Throws FileError (a failed read), with the leftover of this point.
  void Replay(ByteSink& sink);
  // The checks before the replacement and, where the content changed, the replacement, with
  // `beforeReplace` as in RewriteOptions. Throws FileError with what is left where.
  void Commit(const std::function<void(const ReplaceMoment&)>& beforeReplace);
  // Closes the target early, for a file that will be neither replaced nor replayed; Commit then
  // does nothing.
  void Release();
  // Readies the replacement as far as that can be done on another thread than Commit's.
  void Stage();

 private:
  Rewrite rewrite_;
  std::unique_ptr<const PairPlan> ownPlan_;  // where the options bring none
  const PairPlan* plan_;
  const RewriteOptions options_;
  RewriteResult result_;
  bool released_ = false;
};

// Rewrites `path` with `pairs`. Throws FileError on any failure, with FileError::leftover()
// saying where the content is; throws RunInterrupted when stopped, after removing the incomplete
// temporary file. `directoryFd`, if not negative, is an open descriptor of the directory holding
// `path`: the target is then reached by its last path component from there.
RewriteResult ReplaceInFile(const std::string& path, const PairList& pairs,
                            const RewriteOptions& options = {}, int directoryFd = -1);

}  // namespace mirevo
