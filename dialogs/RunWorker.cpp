#include "dialogs/RunWorker.h"

#include <QMetaObject>
#include <system_error>
#include <utility>

namespace mirevo {

RunWorker::RunWorker(QObject* window) : m_window(window) {}

RunWorker::~RunWorker() {
  m_stop = true;
  Join();
}

void RunWorker::Start(const Job& job, const Ended& ended) {
  m_stop = false;
  try {
    // Copies, so that the job is still here where no thread can be started.
    m_thread = Thread([this, job, ended] { Work(job, ended); }, kWorkerStack);
  } catch (const std::system_error&) {
    // No thread to be had: the job runs here, and the window catches up once it is over.
    Work(job, ended);
  }
}

void RunWorker::Work(const Job& job, const Ended& ended) {
  std::exception_ptr error;
  try {
    job(m_stop);
  } catch (...) {
    error = std::current_exception();
  }
  Post([ended, error] { ended(error); });
}

void RunWorker::Post(std::function<void()> call) const {
  // Queued even on the window's own thread, so that it comes after what was posted before. Qt
  // drops what the window has not taken once it is gone.
  QMetaObject::invokeMethod(m_window, std::move(call), Qt::QueuedConnection);
}

void RunWorker::Join() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace mirevo
