// The walk's directories for many threads at once: TargetWalk::DirectoryFd serves one caller at a
// time and its descriptor lasts only until the next call, so each caller gets a copy of its own.
#pragma once

#include <cstddef>
#include <memory>

#include "core/base/FileDescriptor.h"
#include "core/base/ThreadSafety.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

class SharedWalk {
 public:
  // `walk` must outlive this object and be reached by nobody else meanwhile.
  explicit SharedWalk(TargetWalk& walk) : lists_(walk), walk_(&walk) {}

  // The files and where they lie, which no longer change once the walk is over: for any thread.
  const TargetWalk& lists() const { return lists_; }
  // The directory that holds file `index`, checked as TargetWalk::DirectoryFd checks it; files of
  // one directory asked for one after another share one descriptor. Throws FileError.
  std::shared_ptr<const FileDescriptor> DirectoryOf(std::size_t index) MIREVO_EXCLUDES(mutex_);

 private:
  const TargetWalk& lists_;
  Mutex mutex_;
  TargetWalk* const walk_ MIREVO_PT_GUARDED_BY(mutex_);
  std::size_t cachedDirectory_ MIREVO_GUARDED_BY(mutex_) = static_cast<std::size_t>(-1);
  std::shared_ptr<const FileDescriptor> cachedDescriptor_ MIREVO_GUARDED_BY(mutex_);
};

}  // namespace mirevo
