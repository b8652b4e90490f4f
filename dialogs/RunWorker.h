// One job of a window on a thread of its own: the stop flag the job polls, and what the job has to
// say posted to the window's thread. The progress window's run and the preview's dry run both
// work through it.
#pragma once

#include <QObject>
#include <atomic>
#include <exception>
#include <functional>

#include "core/base/Thread.h"

namespace mirevo {

class RunWorker {
 public:
  using Job = std::function<void(const std::atomic<bool>& stop)>;
  using Ended = std::function<void(std::exception_ptr error)>;

  // `window` receives what is posted; a member of it, the worker is joined before it goes.
  explicit RunWorker(QObject* window);
  // Asks the job to stop and waits for it.
  ~RunWorker();
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;

  // Runs `job` on a worker thread; once it has returned or thrown, `ended` runs on the window's
  // thread with what it threw (null when nothing), after everything the job posted. Where no
  // thread can be started, the job runs here, and `ended` is posted all the same.
  void Start(const Job& job, const Ended& ended);
  // Runs `call` on the window's thread, after what was posted before it. Callable from the job.
  void Post(std::function<void()> call) const;
  // Asks the job to stop; it sees the flag at its next look.
  void RequestStop() { m_stop = true; }
  bool StopRequested() const { return m_stop; }
  // Waits for the job to return; what it posted still arrives.
  void Join();

 private:
  void Work(const Job& job, const Ended& ended);

  QObject* m_window;
  std::atomic<bool> m_stop{false};
  Thread m_thread;
};

}  // namespace mirevo
