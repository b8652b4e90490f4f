// Routes the stop signals (SIGHUP, SIGINT, SIGTERM, SIGQUIT) to a stop flag for as long as the
// object lives, so that a run can end cleanly: the file being rewritten keeps its old content and
// its incomplete temporary file is removed. A signal that was ignored when the object was made
// (nohup, a shell's background job) stays ignored. One at a time; the previous handlers come back
// at destruction.
#pragma once

#include <signal.h>

#include <array>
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
  // 128 + the number of the first signal that arrived (kInterrupted after SIGINT, kTerminated
  // after SIGTERM, ...); kInterrupted when none did.
  ExitStatus status() const;

 private:
  struct Previous {
    int signal;
    bool caught;
    struct sigaction action;
  };
  std::array<Previous, 4> previous_;
};

// The first stop signal that arrived while a StopSignals lived, 0 when none did; it stays known
// after the object is gone, so that the program can end of it.
int ReceivedStopSignal();

// Ends the program by `signal` with that signal's default action, as a program that never caught
// it would end, so that a shell or a loop around mirevo sees it (a shell stops a loop only when
// its command died of the signal). SIGQUIT dumps no core. Returns only where the signal's default
// action does not end the process.
void EndBySignal(int signal);

}  // namespace mirevo
