// Routes SIGINT and SIGTERM to a stop flag for as long as the object lives, so that a run can end
// cleanly: the file being rewritten keeps its old content and its incomplete temporary file is
// removed. One at a time; the previous handlers come back at destruction.
#pragma once

#include <signal.h>

#include <atomic>

#include "app/ExitStatus.h"

namespace mirevo {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The flag to hand to the run (RewriteOptions::stop); set once a signal arrived.
  const std::atomic<bool>* flag() const;
  // kInterrupted after SIGINT, kTerminated after SIGTERM.
  ExitStatus status() const;

 private:
  struct sigaction oldInt_;
  struct sigaction oldTerm_;
};

}  // namespace mirevo
