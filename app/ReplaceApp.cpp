#include "app/ReplaceApp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "app/FailureText.h"
#include "core/CommandLine.h"
#include "core/FileDescriptor.h"
#include "core/FileError.h"

namespace mirevo {

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    // A pipe counts only when something is already waiting to be read from it.
    pollfd waiting{file.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLIN) == 0) return false;
  }
  return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

namespace {

constexpr char kSurplusMessage[] =
    "too many arguments: expected a target and a pair file. If the target holds a wildcard, "
    "quote it (for example '*.txt') so that the shell does not expand it.";
constexpr char kPatternWithSlashMessage[] =
    "the target file(s) must be a bare file-name pattern without \"/\"; put the directory into "
    "the target directory.";

}  // namespace

ExitStatus CReplaceApp::InitInstance(const std::string& commandLine) {
  try {
    RunParameters parameters = ScanCommandLine(commandLine, [this] { frontEnd_.ShowUsage(); });
    if (parameters.surplusArguments > 0) {
      frontEnd_.ShowRefusal(kSurplusMessage);
      return ExitStatus::kUsage;
    }
    for (;;) {
      const bool pairFileUsable = FileExists(parameters.pairFile);
      const bool patternHasSlash = parameters.targetPattern.find('/') != std::string::npos;
      if (!parameters.targetPattern.empty() && !parameters.targetDir.empty() && !patternHasSlash &&
          pairFileUsable) {
        break;
      }
      if (!pairFileUsable) frontEnd_.ShowParameterMessage();
      if (patternHasSlash) frontEnd_.ShowRefusal(kPatternWithSlashMessage);
      // An empty directory would name the root of the file system: ask again from the cwd.
      if (parameters.targetPattern.empty() || parameters.targetDir.empty()) {
        parameters.targetDir = CurrentDirectory();
      }
      RunParameters asked = parameters;
      switch (frontEnd_.AskParameters(asked)) {
        case AskResult::kOk:
          parameters = asked;
          continue;
        case AskResult::kCancel:
          return ExitStatus::kSuccess;
        case AskResult::kNobodyToAsk:
          return ExitStatus::kUsage;
      }
    }
    const PairList pairs = LoadPairs(parameters.pairFile);
    return frontEnd_.PerformRun(parameters, pairs);
  } catch (const FileError& error) {
    // Only run setup gets here (the cwd, the pair file); a run's errors are the front end's.
    frontEnd_.ShowRefusal(DescribeFailure(error, {}, {}));
    return ExitStatus::kFileError;
  }
}

}  // namespace mirevo
