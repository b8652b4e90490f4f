// mirevo: replaces strings in text files in bulk. The composition root: picks the front end,
// loading the desktop module only when the run would use the desktop, and hands the command line
// to the start-up flow.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/DisplayProbe.h"
#include "app/FrontEndChoice.h"
#include "app/ReplaceApp.h"
#include "app/RunMode.h"
#include "app/Sanitize.h"
#include "app/StandardOutput.h"
#include "app/StopSignals.h"
#include "app/UndoReport.h"
#include "app/Usage.h"
#include "console/ConsoleFrontEnd.h"
#include "core/setup/CommandLine.h"
#ifdef MIREVO_DESKTOP
#include "entry/DesktopLoader.h"
#endif

namespace {

mirevo::ExitStatus Main(int argc, char** argv) {
  const mirevo::ProgramOptions options =
      mirevo::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.error.empty()) {
    // The message quotes the option as typed, which may come from a hostile file name.
    std::fprintf(stderr, "mirevo: %s\nTry 'mirevo --help' for more information.\n",
                 mirevo::SanitizeForDisplay(options.error).c_str());
    return mirevo::ExitStatus::kUsage;
  }
  if (options.help) {
    // Longer than the stream's buffer: a write can fail before the close, and its errno is the
    // reason to give.
    errno = 0;
    if (std::fwrite(mirevo::kHelpText.data(), 1, mirevo::kHelpText.size(), stdout) !=
            mirevo::kHelpText.size() ||
        std::fflush(stdout) != 0) {
      const int error = errno != 0 ? errno : EIO;
      std::fprintf(stderr, "mirevo: cannot write to standard output: %s\n", std::strerror(error));
      return mirevo::OutputFailureStatus(error);
    }
    return mirevo::ExitStatus::kSuccess;
  }
  if (options.version) {
    std::printf("mirevo %s\n", MIREVO_VERSION);
    return mirevo::ExitStatus::kSuccess;
  }
  if (const std::string problem = mirevo::RunModeProblem(options); !problem.empty()) {
    std::fprintf(stderr, "mirevo: %s\nTry 'mirevo --help' for more information.\n",
                 mirevo::SanitizeForDisplay(problem).c_str());
    return mirevo::ExitStatus::kUsage;
  }
  if (!options.undoDir.empty()) {
    return mirevo::UndoFromDirectory(options.undoDir, stderr, ::isatty(STDERR_FILENO) == 1);
  }
  std::optional<mirevo::FrontEndKind> forced;
  if (options.frontEnd == mirevo::FrontEndChoice::kConsole || mirevo::NeedsTerminal(options)) {
    forced = mirevo::FrontEndKind::kConsole;
  }
  if (options.frontEnd == mirevo::FrontEndChoice::kDesktop) forced = mirevo::FrontEndKind::kDesktop;

  const mirevo::FrontEndDecision decision = mirevo::ChooseFrontEnd(
      mirevo::CurrentFrontEndSituation(forced),
      [] { return mirevo::DisplayAnswers(mirevo::CurrentDisplayAddress()); });
  std::string note = decision.note;
  std::unique_ptr<mirevo::FrontEnd> frontEnd;
  if (decision.kind == mirevo::FrontEndKind::kDesktop) {
#ifdef MIREVO_DESKTOP
    // Qt sees only the program name: our own switches are not its options.
    frontEnd = mirevo::LoadDesktopFrontEnd(1, argv, note);
    if (!frontEnd) note += "; the terminal is used";
#else
    note = "this mirevo was built without the desktop front end; the terminal is used";
#endif
  }
  if (!note.empty()) {
    std::fprintf(stderr, "mirevo: %s\n", mirevo::SanitizeForDisplay(note).c_str());
  }
  if (!frontEnd) {
    frontEnd = std::make_unique<mirevo::ConsoleFrontEnd>(
        stdin, stdout, stderr,
        mirevo::RunModeFrom(options, ::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR")));
  }
  mirevo::StartOptions start;
  start.pairs = options.pairs;
  start.strict = options.strict;
  start.includes = options.includes;
  start.excludes = options.excludes;
  start.filesFrom = options.filesFrom;
  start.nullSeparated = options.nullSeparated;
  start.backupDir = options.backupDir;
  start.pairFiles = options.pairFiles;
  start.yes = options.yes;
  start.binary = options.binary;
  mirevo::CReplaceApp app(*frontEnd, std::move(start));
  return app.InitInstance(options.arguments);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit must end in a clean "File too large" error, not a kill; a reader of the
  // report that goes away, in a stop between two files with its own status (the write fails with
  // EPIPE).
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // Each worker's buffers for a large file go back to the system when it is done, instead of
  // staying in that thread's heap: with a file in flight per core the peak would otherwise grow
  // by a few MiB a core. Set here, before any thread: the allocator is the whole process's.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  const mirevo::ExitStatus status = Main(argc, argv);
  const int closed = mirevo::ExitCode(mirevo::CloseStandardOutput(status));
  // A stop signal ends the program once the run has stopped and said what it did.
  if (const int signal = mirevo::ReceivedStopSignal(); signal != 0) mirevo::EndBySignal(signal);
  return closed;
}
