// The temporary file of a rewrite: its fixed name in the working directory, and what that
// directory is like for it. Rewrite::OpenTemp and Rewrite::OpenAnonymousTemp make it.
#pragma once

namespace mirevo {

// The temporary file's fixed name, resolved against the current working directory.
inline constexpr char kTempFileName[] =
    "mirevo temporary file - please remove only if mirevo is not running";

// What the working directory is like, for the temporary file: whether it hands a default access
// list down to new files, whether it is private (the running user's, mode 0700), so that no
// other user can reach or rename anything in it, and what keeps a new file from being made there
// at all. A run looks once.
struct WorkingDirectoryState {
  enum class NewFile { kCanBeMade, kReadOnlyMount, kNoFreeInodes, kImmutable, kNotWritable };
  bool defaultAcl = true;
  bool privateToUser = false;
  NewFile newFile = NewFile::kCanBeMade;
  static WorkingDirectoryState Inspect();
};

}  // namespace mirevo
