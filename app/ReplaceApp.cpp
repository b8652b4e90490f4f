#include "app/ReplaceApp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "app/FailureText.h"
#include "app/RegexCheck.h"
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

std::string PairFileUnreadable(const std::string& name) {
  return "the pair file '" + SanitizeForDisplay(name) + "' does not exist or cannot be read.";
}

// The word as a shell would take it back, for a command line shown in a message.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+.,/:@%=") == std::string::npos) {
    return SanitizeForDisplay(word);
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return SanitizeForDisplay(quoted + "'");
}

// Whether the second of two arguments after --pair may have been meant as the pair file: a
// pattern that names no file ('*.md') never was one in a run that went ahead.
bool CouldBeThePairFile(const std::string& argument) {
  return argument.find_first_of("*?") == std::string::npos || FileExists(argument);
}

// Two arguments after --pair and no -f: before -f they were a target and its pair file, and now
// every argument with --pair is a target. Either reading would rewrite files, so neither is taken.
std::string TwoReadingsMessage(const RunParameters& parameters) {
  const std::string first = ShellWord(parameters.targetArgument);
  const std::string second = ShellWord(parameters.moreTargets.front().argument);
  return "with --pair, " + first + " " + second +
         " can be read two ways, so nothing was done; say which:\n"
         "  a target and its pair file (as it used to be read):  mirevo --pair ... -f " +
         second + " " + first +
         "\n"
         "  two targets, without a pair file:                    mirevo --pair ... -f "
         "/dev/null " +
         first + " " + second;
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
  const bool pairsNamed = !options_.pairFiles.empty() || !options_.pairs.empty();
  if (pairsNamed && !parameters.targetArgument.empty()) {
    frontEnd_.ShowRefusal(
        "too many arguments: with --files-from the list names the files, and with -f or --pair "
        "no argument is left (name a pair file with -f)");
    return ExitStatus::kUsage;
  }
  if (!pairsNamed) {
    // The list names the targets, so the one positional argument left is the pair file.
    if (parameters.surplusArguments > 0 || !parameters.pairFile.empty()) {
      frontEnd_.ShowRefusal(
          "too many arguments: with --files-from the list names the files, so the only argument "
          "is the pair file");
      return ExitStatus::kUsage;
    }
    parameters.pairFile = parameters.targetArgument;
  }
  parameters.targetArgument.clear();
  parameters.targetPattern.clear();
  parameters.targetDir.clear();
  parameters.listed = true;
  if (parameters.pairFile.empty() && options_.pairs.empty()) {
    frontEnd_.ShowRefusal("with --files-from, give the pair file (or --pair) after the options");
    return ExitStatus::kUsage;
  }
  if (options_.filesFrom == "-" &&
      (parameters.pairFile == "-" ||
       std::find(parameters.morePairFiles.begin(), parameters.morePairFiles.end(), "-") !=
           parameters.morePairFiles.end())) {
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
    const bool pairsNamed = !options_.pairFiles.empty() || !options_.pairs.empty();
    RunParameters parameters = ScanCommandLine(
        arguments, [this] { frontEnd_.ShowUsage(); },
        pairsNamed ? Positionals::kTargets : Positionals::kTargetAndPairFile);
    if (!options_.pairFiles.empty()) {
      parameters.pairFile = options_.pairFiles.front();
      parameters.morePairFiles.assign(options_.pairFiles.begin() + 1, options_.pairFiles.end());
    }
    parameters.commandLinePairs = options_.pairs.size();
    parameters.includePatterns = options_.includes;
    parameters.excludePatterns = options_.excludes;
    parameters.binary = options_.binary;
    parameters.backupDir = options_.backupDir;
    if (const std::optional<ExitStatus> status = RefuseStandardInputTwice(parameters)) {
      return *status;
    }
    FileDescriptor pairFile;
    if (!options_.filesFrom.empty()) {
      if (const std::optional<ExitStatus> status = PrepareListedRun(parameters, pairFile)) {
        return *status;
      }
    } else if (options_.pairFiles.empty() && !options_.pairs.empty() &&
               parameters.moreTargets.size() == 1 &&
               CouldBeThePairFile(parameters.moreTargets.front().argument)) {
      frontEnd_.ShowRefusal(TwoReadingsMessage(parameters));
      return ExitStatus::kUsage;
    } else if (!parameters.moreTargets.empty() || !parameters.morePairFiles.empty()) {
      if (const std::optional<ExitStatus> status = CheckEveryTarget(parameters, pairFile)) {
        return *status;
      }
    } else {
      // One target and one pair file: the parameters the dialog shows, and goes back to after a
      // run that found nothing or was refused, where the user asks for it.
      for (bool askFirst = false;; askFirst = true) {
        if (const std::optional<ExitStatus> status =
                ConfirmParameters(parameters, pairFile, askFirst)) {
          return *status;
        }
        std::vector<FileDescriptor> none;
        const ExitStatus status = LoadPairsAndRun(parameters, pairFile, none);
        if (!frontEnd_.BackToParameters()) return status;
        pairFile = FileDescriptor();
      }
    }
    std::vector<FileDescriptor> morePairFiles;
    if (const std::optional<ExitStatus> status = OpenMorePairFiles(parameters, morePairFiles)) {
      return *status;
    }
    return LoadPairsAndRun(parameters, pairFile, morePairFiles);
  } catch (const FileError& error) {
    // Only run setup gets here (the cwd, the pair file); a run's errors are the front end's.
    frontEnd_.ShowRefusal(DescribeFailure(error, {}, {}));
    return ExitStatus::kFileError;
  }
}

std::optional<ExitStatus> CReplaceApp::RefuseStandardInputTwice(const RunParameters& parameters) {
  std::size_t fromStandardInput = parameters.pairFile == "-" ? 1 : 0;
  fromStandardInput += static_cast<std::size_t>(
      std::count(parameters.morePairFiles.begin(), parameters.morePairFiles.end(), "-"));
  if (fromStandardInput < 2) return std::nullopt;
  frontEnd_.ShowRefusal("standard input ('-') can be read only once: give it as one pair file");
  return ExitStatus::kUsage;
}

std::optional<ExitStatus> CReplaceApp::CheckEveryTarget(RunParameters& parameters,
                                                        FileDescriptor& pairFile) {
  // A question about one target of several, or one pair file of several, would be a puzzle:
  // what cannot be used is refused instead.
  std::vector<RunParameters::Target> targets{
      {parameters.targetDir, parameters.targetPattern, parameters.targetArgument}};
  targets.insert(targets.end(), parameters.moreTargets.begin(), parameters.moreTargets.end());
  for (const RunParameters::Target& target : targets) {
    if (target.argument.empty()) {
      frontEnd_.ShowRefusal(parameters.moreTargets.empty()
                                ? "no target file(s) given: name the files after the options"
                                : "an empty argument names no target file");
      return ExitStatus::kUsage;
    }
    if (target.pattern.empty() || IsDirectory(JoinPath(target.dir, target.pattern))) {
      frontEnd_.ShowRefusal(DirectoryTargetHint(target.argument));
      return ExitStatus::kUsage;
    }
    if (const std::string problem = TargetDirectoryProblem(target.dir); !problem.empty()) {
      frontEnd_.ShowRefusal(problem);
      return ExitStatus::kUsage;
    }
  }
  if (!parameters.pairFile.empty()) {
    pairFile = OpenPairFile(parameters.pairFile);
    if (pairFile.get() < 0) {
      frontEnd_.ShowRefusal(PairFileUnreadable(parameters.pairFile));
      return ExitStatus::kUsage;
    }
  }
  return std::nullopt;
}

std::optional<ExitStatus> CReplaceApp::OpenMorePairFiles(const RunParameters& parameters,
                                                         std::vector<FileDescriptor>& files) {
  for (const std::string& name : parameters.morePairFiles) {
    files.push_back(OpenPairFile(name));
    if (files.back().get() < 0) {
      frontEnd_.ShowRefusal(PairFileUnreadable(name));
      return ExitStatus::kUsage;
    }
  }
  return std::nullopt;
}

std::optional<ExitStatus> CReplaceApp::ConfirmParameters(RunParameters& parameters,
                                                         FileDescriptor& pairFile, bool askFirst) {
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
    const bool usable =
        !patternOrDirMissing && !patternHasSlash && problem.empty() && pairFileUsable;
    if (usable && !askFirst) break;
    if (!pairFileUsable) frontEnd_.ShowParameterMessage(parameters.pairFile);
    if (patternHasSlash) frontEnd_.ShowRefusal(kPatternWithSlashMessage);
    if (!problem.empty()) frontEnd_.ShowRefusal(problem);
    // An empty directory would name the root of the file system: ask again from the cwd.
    if (patternOrDirMissing) parameters.targetDir = CurrentDirectory();
    askFirst = false;
    RunParameters asked = parameters;
    PairList askedPairs = options_.pairs;
    switch (frontEnd_.AskParameters(asked, askedPairs)) {
      case AskResult::kOk:
        parameters = asked;
        options_.pairs = std::move(askedPairs);
        parameters.commandLinePairs = options_.pairs.size();
        continue;
      case AskResult::kCancel:
        return ExitStatus::kSuccess;
      case AskResult::kNobodyToAsk:
        return ExitStatus::kUsage;
    }
  }
  return std::nullopt;
}

ExitStatus CReplaceApp::LoadPairsAndRun(RunParameters& parameters, FileDescriptor& pairFile,
                                        std::vector<FileDescriptor>& morePairFiles) {
  PairList pairs;
  std::vector<PairOrigin> origins;  // for --regex: where each pair was given
  // A name a pair: kept only where a pattern's refusal needs it.
  const bool keepOrigins = parameters.match.regex;
  // Each file's pairs after the ones before it, as if the files were one.
  const auto read = [&pairs, &origins, keepOrigins](FileDescriptor& file, const std::string& name) {
    std::optional<RunParameters::FileIdentity> identity;
    struct stat pairStat;
    if (::fstat(file.get(), &pairStat) == 0) {
      identity = RunParameters::FileIdentity{pairStat.st_dev, pairStat.st_ino};
    }
    PairList part = ReadPairs(file.get(), name);
    file = FileDescriptor();
    if (pairs.empty() && pairs.warnings.empty()) {
      // The first file's list as it is: a million pairs are not moved one by one.
      pairs = std::move(part);
      if (keepOrigins) {
        origins.reserve(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          origins.push_back(PairOrigin{name, i < pairs.lines.size() ? pairs.lines[i] : 0});
        }
      }
    } else {
      for (std::size_t i = 0; i < part.size(); ++i) {
        pairs.Add(std::move(part.searchStrings[i]), std::move(part.replaceStrings[i]));
        if (keepOrigins) {
          origins.push_back(PairOrigin{name, i < part.lines.size() ? part.lines[i] : 0});
        }
      }
      std::move(part.warnings.begin(), part.warnings.end(), std::back_inserter(pairs.warnings));
    }
    if (pairs.size() > kPairFileMaxPairs) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, 0, Leftover::kNothing,
                      "the pair files give more than 1,000,000 pairs, the most one run takes; "
                      "split them and run mirevo once for each part, in order");
    }
    return identity;
  };
  if (pairFile.get() >= 0) parameters.pairFileIdentity = read(pairFile, parameters.pairFile);
  parameters.morePairFileIdentities.clear();
  for (std::size_t i = 0; i < morePairFiles.size(); ++i) {
    const std::optional<RunParameters::FileIdentity> identity =
        read(morePairFiles[i], parameters.morePairFiles[i]);
    parameters.morePairFileIdentities.push_back(identity.value_or(RunParameters::FileIdentity{}));
  }
  if (parameters.match.multiline && !parameters.match.regex) {
    frontEnd_.ShowRefusal(
        "option '-U' goes with --regex: it lets a pattern's match span line ends");
    return ExitStatus::kUsage;
  }
  if (parameters.match.regex) {
    // Every pattern is compiled before any file is looked at.
    PairList all = pairs;
    for (std::size_t i = 0; i < options_.pairs.size(); ++i) {
      all.Add(options_.pairs.searchStrings[i], options_.pairs.replaceStrings[i]);
      origins.push_back(PairOrigin{{}, i + 1});
    }
    const std::string refusal = RefusedPatterns(all, origins, parameters.match, pairs.warnings);
    if (!refusal.empty()) {
      frontEnd_.ShowRefusal(refusal);
      return ExitStatus::kUsage;
    }
  }
  if (options_.strict && !pairs.warnings.empty()) {
    std::string message = PairFileWarningsSummary(parameters.pairFile, pairs.warnings) +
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
  if (!pairs.warnings.empty()) {
    frontEnd_.ShowPairFileWarnings(parameters, pairs.warnings);
    // A line that reads as a pair but was meant otherwise changes every file: the user decides.
    if (!options_.yes &&
        !frontEnd_.ConfirmWarnedRun(PairFileWarningsSummary(parameters.pairFile, pairs.warnings))) {
      return ExitStatus::kSuccess;
    }
  }
  // After the file's pairs: a one-off pair on the command line amends a kept list.
  for (std::size_t i = 0; i < options_.pairs.size(); ++i) {
    pairs.Add(options_.pairs.searchStrings[i], options_.pairs.replaceStrings[i]);
  }
  return frontEnd_.PerformRun(parameters, pairs);
}

}  // namespace mirevo
