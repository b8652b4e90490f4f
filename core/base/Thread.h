// A thread of ours with a stack of a size we choose. A new thread's default stack follows the
// stack limit the program was started with (as little as that limit where it is small, 2 MiB
// where it is unlimited), while what a thread of ours needs does not.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace mirevo {

// For a thread that runs what the main thread runs with one job: a whole file's rewrite, a run
// with its reports. As much as a main thread gets by default.
inline constexpr std::size_t kWorkerStack = std::size_t{8} << 20;
// For a thread that runs one small loop: a stream's reader, writer and later pairs, the walk's
// listing, the progress line. Their depth on the stack does not grow with anything.
inline constexpr std::size_t kHelperStack = std::size_t{512} << 10;

// Like std::jthread without a stop token: joined when it goes. `work` must not throw.
class Thread {
 public:
  Thread() = default;
  // Starts `work` on a new thread whose stack holds `stackSize` bytes. Throws std::system_error
  // where no thread can be started.
  Thread(std::function<void()> work, std::size_t stackSize);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return started_; }
  void join();

 private:
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace mirevo
