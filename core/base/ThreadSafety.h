// Locks that say what they guard, so that clang's -Wthread-safety can check every use: state the
// workers of a run share is marked MIREVO_GUARDED_BY its Mutex and reached under a MutexLock.
// Other compilers see plain std::mutex.
#pragma once

#include <mutex>

#if defined(__clang__)
#define MIREVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MIREVO_THREAD_ATTRIBUTE(x)
#endif

#define MIREVO_CAPABILITY(x) MIREVO_THREAD_ATTRIBUTE(capability(x))
#define MIREVO_SCOPED_CAPABILITY MIREVO_THREAD_ATTRIBUTE(scoped_lockable)
#define MIREVO_GUARDED_BY(x) MIREVO_THREAD_ATTRIBUTE(guarded_by(x))
#define MIREVO_PT_GUARDED_BY(x) MIREVO_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define MIREVO_ACQUIRE(...) MIREVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define MIREVO_RELEASE(...) MIREVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define MIREVO_EXCLUDES(...) MIREVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

namespace mirevo {

class MIREVO_CAPABILITY("mutex") Mutex {
 public:
  void lock() MIREVO_ACQUIRE() { mutex_.lock(); }
  void unlock() MIREVO_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for its lifetime.
class MIREVO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) MIREVO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() MIREVO_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace mirevo
