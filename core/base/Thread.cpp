/*
 * Runs a callable on a pthread with a given stack size. The callable lives on the heap: the
 * constructor owns it until pthread_create succeeds, RunWork from then on, so it is freed once
 * either way. `started_` tells whether a thread is left to join; a move passes that duty on and
 * clears it in the source.
 */
#include "core/base/Thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace mirevo {

namespace {

void* RunWork(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  try {
    (*work)();
  } catch (...) {
    // As with std::thread: a thread's work may not end in an exception.
    std::terminate();
  }
  return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> work, std::size_t stackSize) {
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  error = ::pthread_attr_setstacksize(&attributes, stackSize);
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  if (error == 0) error = ::pthread_create(&thread_, &attributes, RunWork, owned.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  static_cast<void>(owned.release());  // the thread's now
  started_ = true;
}

Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Waits for the thread held so far to end; overwriting its handle first would leave it
    // unjoined.
    join();
    thread_ = other.thread_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() { join(); }

void Thread::join() {
  // Makes a second join, or one on an empty or moved-from object, do nothing.
  if (!started_) return;
  ::pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace mirevo
