#include "core/base/FileIo.h"

#include <algorithm>
#include <cerrno>

#include "core/base/FileDescriptor.h"

namespace mirevo {

void WriteAll(int fd, const char* data, std::size_t size, FileOperation operation,
              const std::string& path, const CommitCalls& calls) {
  while (size > 0) {
    const ssize_t written = calls.Write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(operation, path, errno);
    }
    if (written == 0) {
      throw FileError(FileErrorCause::kDiskFull, operation, path, ENOSPC, Leftover::kNothing,
                      reason::kNoProgress);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

namespace {

// Errors that say the kernel offers no such copy between these two files, not that it failed.
bool NotOffered(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Errors that come from where the bytes go.
bool WriteSide(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The most one kernel copy moves at a time.
constexpr std::uint64_t kKernelStep = 1 << 30;

}  // namespace

std::uint64_t CopyBytes(const ByteCopy& copy, const CommitCalls& calls) {
  static const std::string kNoPath;
  const std::string& path = copy.path != nullptr ? *copy.path : kNoPath;
  const auto fail = [&](int error) {
    throw FileError::FromErrno(WriteSide(error) ? copy.writeFailure : copy.readFailure, path,
                               error);
  };
  std::uint64_t done = 0;
  // 0: copy_file_range, 1: sendfile, 2: by hand. A kernel copy that reaches the end (or gives
  // 0 for another reason) also ends with the loop, which tells the end for sure. A copy that must
  // be stoppable goes by hand, block by block, where each block is a step of its own.
  int way = copy.see || copy.between ? 2 : 0;
  while (way < 2 && done < copy.length) {
    const auto step = static_cast<std::size_t>(std::min(copy.length - done, kKernelStep));
    ssize_t moved;
    if (way == 0) {
      auto at = static_cast<loff_t>(copy.offset + done);
      moved = calls.CopyFileRange(copy.from, &at, copy.to, step);
    } else {
      auto at = static_cast<off_t>(copy.offset + done);
      moved = calls.Sendfile(copy.to, copy.from, &at, step);
    }
    if (moved > 0) {
      done += static_cast<std::uint64_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && !NotOffered(errno)) fail(errno);
    way = moved == 0 ? 2 : way + 1;
  }
  if (done >= copy.length) return done;
  const std::size_t block = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(copy.length - done, copy.blockSize)));
  const bool ended = ReadBlocks(
      calls, copy.from, static_cast<off_t>(copy.offset + done), block,
      [&](const char* data, std::size_t size) {
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, copy.length - done));
        if (copy.see) copy.see(data, size);
        WriteAll(copy.to, data, size, copy.writeFailure, path, calls);
        done += size;
        if (copy.between) copy.between();
        return done < copy.length;
      });
  if (!ended && done < copy.length) {
    throw FileError::FromErrno(copy.readFailure, path, errno);
  }
  return done;
}

}  // namespace mirevo
