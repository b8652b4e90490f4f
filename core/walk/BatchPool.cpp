#include "core/walk/BatchPool.h"

#include <system_error>

namespace mirevo {

BatchPool::BatchPool(std::size_t helpers) {
  threads_.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i)
      threads_.emplace_back([this] { Help(); }, kHelperStack);
  } catch (const std::system_error&) {
    // The threads started do their share; with none, the caller takes every index.
  }
}

BatchPool::~BatchPool() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (Thread& thread : threads_) thread.join();
}

void BatchPool::Run(std::size_t count, const Work& work) {
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  // No helper takes from the batch before it is published under the lock, and the last one
  // left before the previous Run returned, so the index starts over safely.
  next_.store(0, std::memory_order_relaxed);
  {
    MutexLock lock(mutex_);
    work_ = &work;
    count_ = count;
    ++batch_;
  }
  wake_.notify_all();
  Take(work, count);
  MutexLock lock(mutex_);
  // A helper that joined late may still be in its last call; its slot must be written first.
  while (busy_ != 0) idle_.wait(mutex_);
  work_ = nullptr;
}

void BatchPool::Take(const Work& work, std::size_t count) {
  for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
       i = next_.fetch_add(1, std::memory_order_relaxed)) {
    work(i);
  }
}

void BatchPool::Help() {
  std::uint64_t seen = 0;
  for (;;) {
    const Work* work = nullptr;
    std::size_t count = 0;
    {
      MutexLock lock(mutex_);
      // A helper that wakes after its batch was over waits for the next one.
      while (!stop_ && (work_ == nullptr || batch_ == seen)) wake_.wait(mutex_);
      if (stop_) return;
      seen = batch_;
      work = work_;
      count = count_;
      ++busy_;
    }
    Take(*work, count);
    MutexLock lock(mutex_);
    if (--busy_ == 0) idle_.notify_one();
  }
}

}  // namespace mirevo
