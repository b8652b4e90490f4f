#include "app/ReplaceApp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/FailureText.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/setup/CommandLine.h"
#include "core/setup/FileList.h"

namespace mirevo {

namespace {

bool IsPipeLike(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode); }

// Opens the pair file for reading and keeps it open until the pairs are read: a pipe delivers
// its content once, and its writer must find a reader when it writes. A named pipe is waited for
// until its writer opens it. A regular file that a rewrite holds locked counts as missing.
FileDescriptor OpenPairFile(const std::string& name) {
  if (name.empty()) return FileDescriptor();
  if (name == "-") return FileDescriptor(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FileDescriptor();
  const int nonBlocking = S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK;
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | nonBlocking));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return FileDescriptor();
  }
  if (IsPipeLike(st.st_mode)) {
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return FileDescriptor();
    return file;
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return FileDescriptor();
  ::flock(file.get(), LOCK_UN);
  return file;
}

constexpr char kSurplusMessage[] =
    "too many arguments: expected a target and a pair file. If the target holds a wildcard, "
    "quote it (for example '*.txt') so that the shell does not expand it.";
constexpr char kPatternWithSlashMessage[] =
    "the target file(s) must be a bare file-name pattern without \"/\"; put the directory into "
    "the target directory.";

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What is wrong with an existing-or-not target directory, or an empty string.
std::string TargetDirectoryProblem(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return "the target directory '" + SanitizeForDisplay(directory) + "' does not exist.";
    }
    return "cannot use the target directory '" + SanitizeForDisplay(directory) +
           "': " + FileError::FromErrno(FileOperation::kCheck, directory, errno).Reason() + ".";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "the target directory '" + SanitizeForDisplay(directory) + "' is not a directory.";
  }
  return {};
}

// The hint for a target that names a directory, built on the name as the user wrote it.
std::string DirectoryTargetHint(std::string given) {
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string shown = SanitizeForDisplay(given);
  return shown + " is a directory: give a file-name pattern, for example '" +
         (given == "/" ? std::string("/") : shown + "/") + "*.txt'";
}

}  // namespace

bool FileExists(const std::string& name) {
  if (name == "-") return true;
  if (name.empty()) return false;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (IsPipeLike(st.st_mode)) return ::access(name.c_str(), R_OK) == 0;
  const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

std::optional<ExitStatus> CReplaceApp::PrepareListedRun(RunParameters& parameters,
                                                        FileDescriptor& pairFile) {
  // The list names the targets, so the one positional argument left is the pair file.
  if (parameters.surplusArguments > 0 || !parameters.pairFile.empty()) {
    frontEnd_.ShowRefusal(
        "too many arguments: with --files-from the list names the files, so the only argument is "
        "the pair file (none with --pair)");
    return ExitStatus::kUsage;
  }
  parameters.pairFile = parameters.targetArgument;
  parameters.targetArgument.clear();
  parameters.targetPattern.clear();
  parameters.targetDir.clear();
  parameters.listed = true;
  if (parameters.pairFile.empty() && options_.pairs.empty()) {
    frontEnd_.ShowRefusal("with --files-from, give the pair file (or --pair) after the options");
    return ExitStatus::kUsage;
  }
  if (parameters.pairFile == "-" && options_.filesFrom == "-") {
    frontEnd_.ShowRefusal(
        "the list of files and the pair file cannot both be read from standard input");
    return ExitStatus::kUsage;
  }
  if (!parameters.pairFile.empty()) {
    pairFile = OpenPairFile(parameters.pairFile);
    if (pairFile.get() < 0) {
      // Nothing is asked: standard input may well be the list.
      frontEnd_.ShowRefusal("the pair file '" + SanitizeForDisplay(parameters.pairFile) +
                            "' does not exist or cannot be read.");
      return ExitStatus::kUsage;
    }
  }
  parameters.listedFiles = LoadFileList(options_.filesFrom, options_.nullSeparated);
  return std::nullopt;
}

ExitStatus CReplaceApp::InitInstance(const std::vector<std::string>& arguments) {
  try {
    RunParameters parameters = ScanCommandLine(arguments, [this] { frontEnd_.ShowUsage(); });
    parameters.commandLinePairs = options_.pairs.size();
    parameters.includePatterns = options_.includes;
    parameters.excludePatterns = options_.excludes;
    frontEnd_.SetCommandLinePairs(options_.pairs);
    parameters.backupDir = options_.backupDir;
    FileDescriptor pairFile;
    if (!options_.filesFrom.empty()) {
      if (const std::optional<ExitStatus> status = PrepareListedRun(parameters, pairFile)) {
        return *status;
      }
    } else if (const std::optional<ExitStatus> status = ConfirmParameters(parameters, pairFile)) {
      return *status;
    }
    return LoadPairsAndRun(parameters, pairFile);
  } catch (const FileError& error) {
    // Only run setup gets here (the cwd, the pair file); a run's errors are the front end's.
    frontEnd_.ShowRefusal(DescribeFailure(error, {}, {}));
    return ExitStatus::kFileError;
  }
}

std::optional<ExitStatus> CReplaceApp::ConfirmParameters(RunParameters& parameters,
                                                         FileDescriptor& pairFile) {
  if (parameters.surplusArguments > 0) {
    frontEnd_.ShowRefusal(kSurplusMessage);
    return ExitStatus::kUsage;
  }
  // A directory given as the target on the command line is a mistake to point out, not a
  // question to ask: its name would only become a pattern that matches no file.
  if (!parameters.targetPattern.empty() &&
      IsDirectory(JoinPath(parameters.targetDir, parameters.targetPattern))) {
    frontEnd_.ShowRefusal(DirectoryTargetHint(parameters.targetArgument));
    return ExitStatus::kUsage;
  }
  std::string pairFileOpened;  // the name `pairFile` was opened under
  for (;;) {
    if (pairFile.get() < 0 || pairFileOpened != parameters.pairFile) {
      pairFile = OpenPairFile(parameters.pairFile);
      pairFileOpened = parameters.pairFile;
    }
    const bool pairFileUsable =
        pairFile.get() >= 0 || (parameters.pairFile.empty() && !options_.pairs.empty());
    const bool patternHasSlash = parameters.targetPattern.find('/') != std::string::npos;
    const bool patternOrDirMissing =
        parameters.targetPattern.empty() || parameters.targetDir.empty();
    std::string problem;
    if (!patternOrDirMissing && !patternHasSlash) {
      problem = TargetDirectoryProblem(parameters.targetDir);
      if (problem.empty() &&
          IsDirectory(JoinPath(parameters.targetDir, parameters.targetPattern))) {
        problem = DirectoryTargetHint(JoinPath(parameters.targetDir, parameters.targetPattern));
      }
    }
    if (!patternOrDirMissing && !patternHasSlash && problem.empty() && pairFileUsable) break;
    if (!pairFileUsable) frontEnd_.ShowParameterMessage(parameters.pairFile);
    if (patternHasSlash) frontEnd_.ShowRefusal(kPatternWithSlashMessage);
    if (!problem.empty()) frontEnd_.ShowRefusal(problem);
    // An empty directory would name the root of the file system: ask again from the cwd.
    if (patternOrDirMissing) parameters.targetDir = CurrentDirectory();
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
  return std::nullopt;
}

ExitStatus CReplaceApp::LoadPairsAndRun(RunParameters& parameters, FileDescriptor& pairFile) {
  PairList pairs;
  if (pairFile.get() >= 0) {
    struct stat pairStat;
    if (::fstat(pairFile.get(), &pairStat) == 0) {
      parameters.pairFileIdentity = RunParameters::FileIdentity{pairStat.st_dev, pairStat.st_ino};
    }
    pairs = ReadPairs(pairFile.get(), parameters.pairFile);
    pairFile = FileDescriptor();
  }
  if (options_.strict && !pairs.warnings.empty()) {
    std::string message = "the pair file gives " + std::to_string(pairs.warnings.size()) +
                          (pairs.warnings.size() == 1 ? " warning" : " warnings") +
                          " and --strict is given; no file was touched:";
    for (const PairFileWarning& warning : pairs.warnings) {
      message += "\n  " + PairFileWarningText(parameters.pairFile, warning);
    }
    frontEnd_.ShowRefusal(message);
    return ExitStatus::kUsage;
  }
  if (pairs.size() + options_.pairs.size() > kPairFileMaxPairs) {
    frontEnd_.ShowRefusal(
        "the pair file and --pair give more than 1,000,000 pairs, the most "
        "one run takes; split them and run mirevo once for each part, in "
        "order");
    return ExitStatus::kUsage;
  }
  // After the file's pairs: a one-off pair on the command line amends a kept list.
  for (std::size_t i = 0; i < options_.pairs.size(); ++i) {
    pairs.Add(options_.pairs.searchStrings[i], options_.pairs.replaceStrings[i]);
  }
  return frontEnd_.PerformRun(parameters, pairs);
}

}  // namespace mirevo
