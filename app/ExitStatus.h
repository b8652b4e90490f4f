// The program's exit statuses: each outcome a value of its own, so that a switch tells them
// apart, and ExitCode the number the program exits with (two outcomes share 1).
#pragma once

#include <csignal>

namespace mirevo {

enum class ExitStatus {
  kSuccess,       // 0: a completed run, Cancel, --help, --version
  kFileError,     // 1: a run that a file error stopped
  kNoMatch,       // 1: no file matched the target: nothing was done
  kUsage,         // 2: arguments that cannot be used, or parameters nobody can supply
  kOutputFailed,  // 3: standard output (the report) could not be written
  // Stopped by a signal during a run: 128 + its number, the status a shell shows for a death by
  // it, which is how the program then ends (EndBySignal).
  kHungUp,        // 129: SIGHUP
  kInterrupted,   // 130: SIGINT, or the desktop's Stop
  kQuit,          // 131: SIGQUIT
  kOutputClosed,  // 141: standard output's reader went away: the status a SIGPIPE death gives
  kTerminated,    // 143: SIGTERM
};

// The number the program exits with for `status`.
constexpr int ExitCode(ExitStatus status) {
  switch (status) {
    case ExitStatus::kSuccess:
      return 0;
    case ExitStatus::kFileError:
    case ExitStatus::kNoMatch:
      return 1;
    case ExitStatus::kUsage:
      return 2;
    case ExitStatus::kOutputFailed:
      return 3;
    case ExitStatus::kHungUp:
      return 128 + SIGHUP;
    case ExitStatus::kInterrupted:
      return 128 + SIGINT;
    case ExitStatus::kQuit:
      return 128 + SIGQUIT;
    case ExitStatus::kOutputClosed:
      return 128 + SIGPIPE;
    case ExitStatus::kTerminated:
      return 128 + SIGTERM;
  }
  return 1;
}

// The status of a run stopped by `signal`, one of the stop signals; SIGINT for any other.
constexpr ExitStatus StoppedBy(int signal) {
  switch (signal) {
    case SIGHUP:
      return ExitStatus::kHungUp;
    case SIGQUIT:
      return ExitStatus::kQuit;
    case SIGTERM:
      return ExitStatus::kTerminated;
    default:
      return ExitStatus::kInterrupted;
  }
}

}  // namespace mirevo
