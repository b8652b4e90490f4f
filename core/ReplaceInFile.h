// The rewrite of one target file for one pair, in place, through the temporary file.
//
// The target is opened and locked, the temporary file (kTempFileName in the current working
// directory) is created or reused and locked, the new content is streamed into it, and it is
// renamed over the target. At every moment the target holds either its old content or its
// complete new content, and the new content always exists in the target or the temporary file.
// The new file keeps the target's permission bits, owner and group (where allowed); not its time
// stamps, set-ID bits or hard links.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "core/StreamReplace.h"

namespace mirevo {

// The temporary file's fixed name, resolved against the current working directory.
inline constexpr char kTempFileName[] =
    "mirevo temporary file - please remove only if mirevo is not running";

struct RewriteOptions {
  std::size_t bufferSize = kDefaultBufferSize;
  const std::atomic<bool>* stop = nullptr;  // when set, the rewrite stops and removes its temp file
};

// Rewrites `target`, replacing every `search` (non-empty) by `replace`. Returns true once the
// target holds the new content, filling `stats` if given. Throws FileError on any failure, with
// FileError::leftover() saying where the content is; throws RunInterrupted when stopped, after
// removing the incomplete temporary file. `directoryFd`, if not AT_FDCWD, is an open descriptor
// of the directory holding `target`: every step then reaches the target by its last path
// component from there, instead of resolving the whole path again.
bool ReplaceInFile(const std::string& target, const std::string& search, const std::string& replace,
                   const RewriteOptions& options = {}, StreamStats* stats = nullptr,
                   int directoryFd = AT_FDCWD);

}  // namespace mirevo
