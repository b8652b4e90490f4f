// Writing and copying a file's bytes, with every failure a FileError that names the step, the
// path and the system's error. Every write and copy of file content in core goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "core/base/CommitCalls.h"
#include "core/base/FileError.h"

namespace mirevo {

// Writes all of `data` to `fd` at its position, again after a signal or a short write. Throws
// FileError for `operation` on `path` with the system's error; a write that makes no progress is
// a full disk (ENOSPC).
void WriteAll(int fd, const char* data, std::size_t size, FileOperation operation,
              const std::string& path, const CommitCalls& calls = RealCommitCalls());

// One copy of bytes from one open file to another.
struct ByteCopy {
  int from = -1;
  std::uint64_t offset = 0;  // where in `from` to start; its file position is left alone
  int to = -1;               // written at its file position
  std::uint64_t length = std::numeric_limits<std::uint64_t>::max();  // at most; or to the end
  std::size_t blockSize = 1 << 20;                                   // of the read and write loop
  // What a failed read and a failed write are reported as, and on which path.
  FileOperation readFailure = FileOperation::kRead;
  FileOperation writeFailure = FileOperation::kWrite;
  const std::string* path = nullptr;
  // Sees every byte copied, in order; where set, the bytes pass through this process.
  std::function<void(const char*, std::size_t)> see;
  // Called after each block; may throw to stop the copy. Where set, the copy goes by hand.
  std::function<void()> between;
};

// Copies `copy.length` bytes, or up to the end of `copy.from` where that comes first, and returns
// how many it copied. The kernel copies where it can (copy_file_range, then sendfile across file
// systems); elsewhere a read and write loop does. Throws FileError: a failure that the
// destination's file system gives (a full disk, a file-size limit) as `writeFailure`, any other
// as `readFailure`, each on `*copy.path`.
std::uint64_t CopyBytes(const ByteCopy& copy, const CommitCalls& calls = RealCommitCalls());

}  // namespace mirevo
