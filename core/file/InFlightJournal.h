// The journal of what a run has in flight beside its targets, kept in the working directory for
// the next run from there.
//
// Just before the new content of a target is given its hidden name beside the target
// (".mirevo-new-" and six letters), the run records that name, the target, and the file's device,
// inode and size; the record's own time stands for the time of the content, written before it. A
// kill between that moment and the rename over the target leaves the hidden file behind, complete,
// and the target with its old content; the next run from the same working directory (which only one
// run may use at a time) finds the record and takes the file back where it is still the one
// recorded, or names it with why it cannot. One file lies beside a target at a time, as the
// replacements are made one after another, so the journal holds one record, rewritten in place by
// one write a file. A record cut short by a kill fails its checksum, and names nothing that was yet
// made. (A shared mapping would save that write, but a file system that cannot give the page its
// room then kills the process.)
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/FileDescriptor.h"

namespace mirevo {

// The journal's name in the working directory; the walk never takes it as a target.
inline constexpr char kJournalName[] = ".mirevo-journal";

// Whether `name` is one that a run gives the new content beside its target.
bool IsSiblingName(std::string_view name);

// A hidden file beside a target that a run left behind (it was killed before the rename over the
// target), as the next run found it.
struct StrayFile {
  std::string path;    // the hidden file
  std::string target;  // the file it was made for, which kept its old content; empty if unknown
  bool takenBack = false;
  std::string reason;  // where it was not taken back: why, in words
};

class InFlightJournal {
 public:
  // Opens the journal in the working directory `workingDir` (absolute), which the caller holds
  // locked, and settles what an earlier run recorded there (found()). Where no journal can be
  // kept (a directory closed to writing, another user's file under the name) the run goes on
  // without one: only a kill would then leave a file that no journal names.
  explicit InFlightJournal(std::string workingDir);
  // Removes the journal: a run that ends, however it ends, has nothing beside a target.
  ~InFlightJournal();
  InFlightJournal(const InFlightJournal&) = delete;
  InFlightJournal& operator=(const InFlightJournal&) = delete;

  // What the earlier run left, each taken back or named with why not.
  const std::vector<StrayFile>& found() const { return found_; }

  // Record, before the name appears, that the new content of `target` is about to be given the
  // name `sibling` (a bare name in the target's directory) beside it. Called by one thread at a
  // time; a record that cannot be kept is passed over, as the rewrite is not the journal's to
  // stop.
  //
  // The file written, complete: `size` bytes, device and inode as in `file`.
  void RecordPlaced(const std::string& target, std::string_view sibling, const struct stat& file,
                    std::uint64_t size);
  // A copy of `size` bytes, to be made under `sibling`; `made` is its state once it is made and
  // not yet filled (null before).
  void RecordCopy(const std::string& target, std::string_view sibling, std::uint64_t size,
                  const struct stat* made);

 private:
  void Write(const std::string& target, std::string_view sibling, bool copy,
             const struct stat* file, std::uint64_t size);
  void Settle(std::string_view record);

  std::string workingDir_;
  FileDescriptor fd_;
  struct stat state_ {};
  std::vector<StrayFile> found_;
};

}  // namespace mirevo
