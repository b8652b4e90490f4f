// The undo of a run from its backup directory. It follows no symbolic link on a file's path, and
// puts an original back only where the file still holds exactly what the run wrote and the
// backup still holds exactly the original; a file that holds its original already is passed
// over, so an undo can be repeated.
#pragma once

#include <string>
#include <vector>

namespace mirevo {

enum class UndoOutcome {
  kRestored,         // the original is back
  kAlreadyOriginal,  // the file holds its original content already; nothing was done
  kChangedSince,     // the file no longer holds what the run wrote; left alone
  kMissing,          // the file is gone; left alone
  kNotRegularFile,   // something other than a regular file has its name; left alone
  kFailed,           // putting the original back failed (see `reason`); the file is unchanged
  kRefused,  // a step of its path is now a link or no directory, or its backup no longer holds the
             // original (see `reason`); left alone
};

struct UndoResult {
  std::string path;
  UndoOutcome outcome;
  std::string reason;  // for kFailed and kRefused: why
  // Where its original is kept: the backup directory as given, joined with the backup's name.
  std::string backup = {};
};

// Puts back every original of the backup `directory` whose file, reached from the root without
// following a symbolic link, still holds what the run wrote and whose backup still holds the
// original, latest first, through the same replacement as a run's (the temporary file, the target
// locked while it is checked and replaced, its mode, owner and access lists kept, left alone if it
// changes meanwhile). The file gets a new modification time, as after any edit. Throws
// FileError when the manifest cannot be read or is in use by a run or another undo.
std::vector<UndoResult> UndoBackup(const std::string& directory);

}  // namespace mirevo
