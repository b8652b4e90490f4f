// Owns one open file descriptor.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/base/CommitCalls.h"

namespace mirevo {

// Closes the descriptor when it goes out of scope. That close is for failure paths, where the
// error already on its way matters more than the close's own result; a close whose result counts
// goes through Close().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Takes `other`'s descriptor; the one held so far is closed as by the destructor.
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Gives the descriptor up without closing it, for a close made elsewhere.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and returns close's result; the descriptor is gone either way.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads `fd` by offset (its position untouched) from `offset` to its end, in blocks of up to
// `blockSize` bytes, and hands each to `consume(data, size)`, which returns false to stop. Returns
// true once the end is reached; false, with errno set, when a read fails or `consume` stops. The
// reads go through `calls`.
template <class Consume>
bool ReadBlocks(const CommitCalls& calls, int fd, off_t offset, std::size_t blockSize,
                Consume&& consume) {
  std::vector<char> buffer(blockSize);
  for (;;) {
    const ssize_t got = calls.Pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!consume(static_cast<const char*>(buffer.data()), static_cast<std::size_t>(got))) {
      return false;
    }
    offset += got;
  }
}

template <class Consume>
bool ReadBlocks(int fd, off_t offset, std::size_t blockSize, Consume&& consume) {
  return ReadBlocks(RealCommitCalls(), fd, offset, blockSize, std::forward<Consume>(consume));
}

}  // namespace mirevo
