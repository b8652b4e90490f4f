/*
 * Hands out duplicated directory descriptors under one lock, keeping the last one so that
 * neighbouring files of a directory share it.
 */
#include "core/run/SharedWalk.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "core/base/FileError.h"

namespace mirevo {

std::shared_ptr<const FileDescriptor> SharedWalk::DirectoryOf(std::size_t index) {
  const MutexLock lock(mutex_);
  const std::size_t which = walk_->DirectoryOf(index);
  if (which != cachedDirectory_) {
    const int directory = walk_->DirectoryFd(index);
    auto copy = std::make_shared<FileDescriptor>(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (copy->get() < 0) {
      throw FileError::FromErrno(FileOperation::kOpen, walk_->files()[index], errno);
    }
    // Set only once the copy has succeeded, so a failed call leaves the earlier pair intact.
    cachedDirectory_ = which;
    cachedDescriptor_ = std::move(copy);
  }
  return cachedDescriptor_;
}

}  // namespace mirevo
