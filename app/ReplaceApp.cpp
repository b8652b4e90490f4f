#include "app/ReplaceApp.h"

#include <algorithm>
#include <utility>

#include "app/FailureText.h"
#include "app/PairFileOpen.h"
#include "app/PairTwoReadings.h"
#include "app/RunInputs.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/TargetCheck.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/setup/CommandLine.h"
#include "core/setup/FileList.h"

namespace mirevo {

namespace {

constexpr char kSurplusMessage[] =
    "too many arguments: expected a target and a pair file. If the target holds a wildcard, "
    "quote it (for example '*.txt') so that the shell does not expand it.";
constexpr char kPatternWithSlashMessage[] =
    "the target file(s) must be a bare file-name pattern without \"/\"; put the directory into "
    "the target directory.";

}  // namespace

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
    // Nothing is asked: standard input may well be the list.
    if (const std::optional<ExitStatus> status = OpenNamedPairFile(parameters.pairFile, pairFile))
      return *status;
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
  if (parameters.pairFile.empty()) return std::nullopt;
  return OpenNamedPairFile(parameters.pairFile, pairFile);
}

std::optional<ExitStatus> CReplaceApp::OpenMorePairFiles(const RunParameters& parameters,
                                                         std::vector<FileDescriptor>& files) {
  for (const std::string& name : parameters.morePairFiles) {
    if (const std::optional<ExitStatus> status = OpenNamedPairFile(name, files.emplace_back())) {
      return *status;
    }
  }
  return std::nullopt;
}

std::optional<ExitStatus> CReplaceApp::OpenNamedPairFile(const std::string& name,
                                                         FileDescriptor& file) {
  file = OpenPairFile(name);
  if (file.get() >= 0) return std::nullopt;
  frontEnd_.ShowRefusal("the pair file '" + SanitizeForDisplay(name) +
                        "' does not exist or cannot be read.");
  return ExitStatus::kUsage;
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
  const bool pairFileRead = pairFile.get() >= 0;
  RunInputs inputs = LoadRunInputs(parameters, std::move(pairFile), std::move(morePairFiles),
                                   options_.pairs, options_.strict);
  if (pairFileRead) parameters.pairFileIdentity = inputs.pairFileIdentity;
  parameters.morePairFileIdentities = std::move(inputs.morePairFileIdentities);
  if (!inputs.refusal.empty()) {
    frontEnd_.ShowRefusal(inputs.refusal);
    return ExitStatus::kUsage;
  }
  const PairList& pairs = inputs.pairs;
  if (!pairs.warnings.empty()) {
    frontEnd_.ShowPairFileWarnings(parameters, pairs.warnings);
    // A line that reads as a pair but was meant otherwise changes every file: the user decides.
    if (!options_.yes &&
        !frontEnd_.ConfirmWarnedRun(PairFileWarningsSummary(parameters.pairFile, pairs.warnings))) {
      return ExitStatus::kSuccess;
    }
  }
  return frontEnd_.PerformRun(parameters, pairs);
}

}  // namespace mirevo
