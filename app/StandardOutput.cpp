/*
 * Turns a failed write to standard output into an exit status, and closes the stream so that
 * errors held back by buffering come to light.
 */
#include "app/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mirevo {

ExitStatus OutputFailureStatus(int error) {
  return error == EPIPE ? ExitStatus::kOutputClosed : ExitStatus::kOutputFailed;
}

ExitStatus CloseStandardOutput(ExitStatus status) {
  errno = 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  const bool flushed = std::fflush(stdout) == 0;
  // Saved before fclose, which may overwrite errno; the flush's error is the one to report when
  // the flush failed.
  const int flushError = errno;
  const bool closed = std::fclose(stdout) == 0;
  const int error = !flushed ? flushError : errno;
  if (flushed && closed && !failedBefore) return status;
  if (status == ExitStatus::kOutputFailed || status == ExitStatus::kOutputClosed) return status;
  // A write that failed earlier may have left no errno behind.
  const int reason = error != 0 ? error : EIO;
  std::fprintf(stderr, "mirevo: cannot write to standard output: %s\n", std::strerror(reason));
  return OutputFailureStatus(reason);
}

}  // namespace mirevo
