// A few helper threads that, together with the calling thread, run one function over every index
// of a batch. Each index is taken by exactly one thread, so a call that writes only its own index's
// slot needs no lock. The threads are started once and wait between batches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/Thread.h"
#include "core/base/ThreadSafety.h"

namespace mirevo {

class BatchPool {
 public:
  using Work = std::function<void(std::size_t)>;

  // Starts up to `helpers` threads; fewer, or none, where the system refuses more.
  explicit BatchPool(std::size_t helpers);
  ~BatchPool();
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;

  std::size_t helpers() const { return threads_.size(); }

  // Calls `work(i)` once for every i below `count`, on the helpers and the calling thread, and
  // returns once every call has returned. `work` must not throw.
  void Run(std::size_t count, const Work& work) MIREVO_EXCLUDES(mutex_);

 private:
  void Take(const Work& work, std::size_t count);
  void Help() MIREVO_EXCLUDES(mutex_);

  Mutex mutex_;
  std::condition_variable_any wake_;  // helpers: a new batch, or the end
  std::condition_variable_any idle_;  // the caller: no helper is in the batch any more
  const Work* work_ MIREVO_GUARDED_BY(mutex_) = nullptr;  // the batch; null between batches
  std::size_t count_ MIREVO_GUARDED_BY(mutex_) = 0;
  std::uint64_t batch_ MIREVO_GUARDED_BY(mutex_) = 0;  // how many batches were started
  std::size_t busy_ MIREVO_GUARDED_BY(mutex_) = 0;     // helpers taking from the batch
  bool stop_ MIREVO_GUARDED_BY(mutex_) = false;
  std::atomic<std::size_t> next_{0};  // the next index of the batch to take
  std::vector<Thread> threads_;
};

}  // namespace mirevo
