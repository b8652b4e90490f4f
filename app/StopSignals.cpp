#include "app/StopSignals.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace mirevo {

namespace {

// Process-wide, as a signal handler reaches nothing else. One StopSignals lives at a time, so each
// starts from none received; the signal stays known after it, for main to end by.
std::atomic<bool> gStopRequested{false};
std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
  gStopRequested.store(true);
}

}  // namespace

// No SA_RESTART, so a blocked read returns and the flag is seen at once.
StopSignals::StopSignals()
    : previous_{
          {{SIGHUP, false, {}}, {SIGINT, false, {}}, {SIGTERM, false, {}}, {SIGQUIT, false, {}}}} {
  gStopRequested = false;
  gStopSignal = 0;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (Previous& previous : previous_) {
    if (sigaction(previous.signal, nullptr, &previous.action) != 0 ||
        previous.action.sa_handler == SIG_IGN) {
      continue;
    }
    previous.caught = sigaction(previous.signal, &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (const Previous& previous : previous_) {
    if (previous.caught) sigaction(previous.signal, &previous.action, nullptr);
  }
}

const std::atomic<bool>* StopSignals::flag() const { return &gStopRequested; }

ExitStatus StopSignals::status() const {
  const int signal = gStopSignal.load();
  return signal == 0 ? ExitStatus::kInterrupted : StoppedBy(signal);
}

int ReceivedStopSignal() { return gStopSignal.load(); }

void EndBySignal(int signal) {
  if (signal == SIGQUIT) {
    // The run has already stopped and tidied up: a core of what is left helps nobody, and it can
    // be large. A core pattern that pipes to a collector ignores the size limit, but not this.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = 0;
      ::setrlimit(RLIMIT_CORE, &limit);
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

}  // namespace mirevo
