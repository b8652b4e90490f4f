#include "app/StopSignals.h"

namespace mirevo {

namespace {

std::atomic<bool> gStopRequested{false};
std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal) {
  gStopSignal.store(signal);
  gStopRequested.store(true);
}

}  // namespace

// No SA_RESTART, so a blocked read returns and the flag is seen at once.
StopSignals::StopSignals() {
  gStopRequested = false;
  gStopSignal = 0;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

const std::atomic<bool>* StopSignals::flag() const { return &gStopRequested; }

ExitStatus StopSignals::status() const {
  return gStopSignal.load() == SIGTERM ? ExitStatus::kTerminated : ExitStatus::kInterrupted;
}

}  // namespace mirevo
