// The replacement of one file's content through the temporary file, as a transaction: opened
// (target open and locked), streaming (the temporary file is being written), complete (every
// byte written, the checks are made), replaced (the new content has the target's name). What a
// failure leaves where follows from the phase it happens in.
//
// The temporary file (kTempFileName in the current working directory) is private while it lies
// there: mode 0600, owned by the running user, without inherited access lists. The file that
// takes the target's place is the one this object wrote and holds open, whatever stands under the
// temporary name by then; it gets the target's permission bits, owner, group, access list and
// user attributes only once it is out of the working directory.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/CommitCalls.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/file/FileState.h"
#include "core/file/InFlightJournal.h"
#include "core/file/TempFile.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

// What a look at many files learns once of the directory they lie in (through one open
// descriptor): its mount, its inode flags and whether this user may add a name to it. The look is
// one moment's view either way; a change after it is for the replacement's own checks.
struct DirectoryFacts {
  bool known = false;
  MountState mount;
  int flags = 0;
  bool writable = true;
};

// The moment just before the new content replaces the target: every check has passed.
struct ReplaceMoment {
  const std::string& path;
  int targetFd;                    // the target, open for reading and locked
  const struct stat& targetState;  // the target's state when it was opened
};

// How a rewrite is set up: its target, where it is reached from, and what it may rely on.
struct RewriteSetup {
  std::string path;
  // If not negative, the open directory holding the target, which is then reached from it by its
  // last component.
  int directoryFd = -1;
  // If set, looked at during the copy across file systems.
  const std::atomic<bool>* stop = nullptr;
  // What the run found in the working directory; unset, it is looked at when needed.
  const WorkingDirectoryState* workingDirectory = nullptr;
  // Leave the target's access time alone, where the system allows (the file is the user's, or the
  // user is root): a look that changes nothing should not move it.
  bool keepAccessTime = false;
  // Only a look, which writes nothing: a lock that this process holds through another name of
  // the target does not stop it (that name lets go before this one's turn comes), and a lock let
  // go between the two calls of the open is tried again.
  bool lookOnly = false;
  // The new content goes to a file without a name in the working directory's file system; it is
  // linked under kTempFileName only where a failure after it was complete leaves it behind, so
  // many rewrites can be under way at once.
  bool anonymous = false;
  // If set, makes the system calls of the rewrite (a test's failures); it must outlive the object.
  const CommitCalls* calls = nullptr;
  // If set, hears of the new content's name beside the target before it is given.
  InFlightJournal* journal = nullptr;
};

class Rewrite {
 public:
  enum class Phase { kOpened, kStreaming, kComplete, kReplaced };

  // Opens the target for reading and locks it. Throws FileError.
  explicit Rewrite(RewriteSetup setup);
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  const std::string& path() const { return path_; }
  int targetFd() const { return target_.get(); }
  const struct stat& targetState() const { return targetState_; }
  Phase phase() const { return phase_; }
  // What a failure at this point leaves behind.
  Leftover leftover() const;

  // Creates (or reuses) the temporary file, empty. Phase: streaming.
  void Begin();
  void Append(const char* data, std::size_t size);
  // Appends the target's first `length` bytes, as they are.
  void AppendFromTarget(std::uint64_t length);
  // Appends the whole of the open file `fd`, read by offset from its start in blocks of up to
  // `blockSize`, each shown to `see` on its way.
  void AppendFile(int fd, std::size_t blockSize,
                  const std::function<void(const char*, std::size_t)>& see);
  // Sends everything appended so far to `sink`, from the start.
  void ReadWritten(ByteSink& sink) const;
  // The content is complete: checks that nobody changed the target meanwhile and that it may be
  // written, calls `beforeReplace` (which may refuse by throwing FileError), and puts the new
  // content in the target's place. Phase: replaced.
  void Replace(const std::function<void(const ReplaceMoment&)>& beforeReplace = {});
  // What would refuse the replacement of the target, as far as it can be told without changing
  // anything: the target or its directory on a read-only mount or one without a free inode,
  // immutable or append-only, the target read-only or a mount point, its directory closed to this
  // user for a new name or for replacing another user's file, or a working directory where no new
  // file can be made. With `facts`, what it learns of an open target directory is kept there and
  // taken from there for the next file of the same open directory.
  std::optional<FileError> ReplaceBlocker(DirectoryFacts* facts = nullptr);
  // For a complete file without a name on the target's file system: gives it the target's
  // attributes and asks whether the target is read-only now, on the caller's thread, so that
  // Replace has less to do. Nobody else can reach the file yet, and Replace's check that the
  // target is unchanged since its open stands for both. A failure is kept and thrown by Replace
  // where it would have happened there.
  void Stage();
  // Removes the incomplete temporary file (after a stop request).
  void Discard();
  // Closes the target and the temporary file, for a rewrite that goes no further.
  void Release();

 private:
  template <class Step>
  void Run(Step&& step);
  void OpenTarget(bool keepAccessTime, bool lookOnly);
  void LockTarget(bool look);
  void OpenTemp();
  void OpenAnonymousTemp();
  // Gives the complete file written the temporary file's name, replacing a leftover of this
  // user's there; false where it cannot.
  bool KeepUnderTempName();
  // Gives a leftover of this user's own under the temporary name mode 0600; false where it is
  // not one (a link, another user's, other names) or its mode cannot be changed.
  bool MakeOwnLeftoverWritable() const;
  void CheckUnchanged(const struct stat& expected) const;
  // Why the target's directory now forbids every replacement in it, if it does.
  std::optional<FileError> DirectoryRefusal() const;
  void CheckAndCommit(const std::function<void(const ReplaceMoment&)>& beforeReplace);
  void CommitByName();
  bool CommitInPlace();
  void MakePrivate(int fd);
  // Removes kTempFileName where it still names the file written; false where that unlink failed.
  bool RemoveTempName() const;
  // Gives the file written the name `name` in `directory`, by its descriptor.
  bool LinkWritten(int directory, const char* name) const;
  void CommitBeside(bool copy);
  void Settle(const std::string& sibling, FileDescriptor* copyFd);
  void CopyInto(int fd);
  void ApplyAttributes(int fd);
  const WorkingDirectoryState& WorkingDirectory();
  void StopIfRequested() const;
  // Tells the journal that the complete new content, the file `file`, is about to be named
  // `name` beside the target.
  void RecordPlaced(const struct stat& file, const std::string& name) const;

  const CommitCalls& calls_;
  InFlightJournal* const journal_;
  std::string path_;
  int directory_;     // where name_ is resolved from: AT_FDCWD or the directory holding the target
  const char* name_;  // the target as reached from directory_
  const std::atomic<bool>* stop_;
  WorkingDirectoryState workingDirectory_;
  bool workingDirectoryKnown_;
  FileDescriptor target_;
  struct stat targetState_ {};
  struct stat checkedState_ {};  // the target as the checks before the replacement left it
  FileDescriptor temp_;
  struct stat tempState_ {};
  std::uint64_t written_ = 0;
  Phase phase_ = Phase::kOpened;
  bool tempNamed_ = true;  // kTempFileName still names the file being written
  const bool anonymous_;
  bool staged_ = false;  // Stage ran
  bool stagedReadOnly_ = false;
  std::optional<FileError> stagedDirectoryRefusal_;
  std::optional<FileError> stageFailure_;
};

}  // namespace mirevo
