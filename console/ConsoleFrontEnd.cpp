#include "console/ConsoleFrontEnd.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
// After the C headers: it uses FILE without including stdio.h.
#include <editline/readline.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/FailureText.h"
#include "app/ReplaceApp.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/StopSignals.h"
#include "app/Usage.h"
#include "core/base/FileError.h"
#include "core/report/Backup.h"
#include "core/run/RunReplacement.h"
#include "core/setup/CommandLine.h"

namespace mirevo {

namespace {

bool IsTerminal(std::FILE* file) { return file != nullptr && ::isatty(::fileno(file)) == 1; }

// A terminal that understands escape sequences: TERM names one that is not "dumb".
bool TerminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::string FormatBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// Keeps the last `width` display bytes of a sanitised text, so a long path keeps its file name.
std::string KeepTail(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(text.size() - width);
  std::size_t start = text.size() - (width - 3);
  // Do not start inside a UTF-8 sequence.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "..." + text.substr(start);
}

class ConsoleProgress : public RunObserver {
  using Clock = std::chrono::steady_clock;

 public:
  // `terminal`: stderr is a terminal, so a summary is wanted; `live`: it also takes escape
  // sequences, so a progress line can be redrawn in place.
  // `report` hears of every file done; `backup`, if set, is opened once the files are found and
  // told when each file is done.
  ConsoleProgress(std::FILE* err, bool terminal, bool live, RunReport& report, RunBackup* backup)
      : err_(err), terminal_(terminal), live_(live), runReport_(report), backup_(backup) {}

  void OnDiscovery(const DiscoveryReport& report) override {
    report_ = report;
    if (!report.pairFileLeftOut.empty()) {
      std::fprintf(err_, "mirevo: the pair file '%s' matches the target; it is left out.\n",
                   SanitizeForDisplay(report.pairFileLeftOut).c_str());
    }
  }

  void OnRunStart(std::size_t fileCount, std::size_t pairCount) override {
    files_ = fileCount;
    pairs_ = pairCount;
    if (backup_ != nullptr) backup_->Open();
  }

  void OnRunStep(const std::string& path, const std::string& search) override {
    currentPath_ = path;
    if (!live_) return;
    currentSearch_ = search;
    const auto now = Clock::now();
    if (now - lastDraw_ >= std::chrono::milliseconds(100)) Draw(now);
  }

  void OnFileDone(const std::string& path, const RewriteResult& result) override {
    // Counted here, not at the next file's step: a run that stops between two files has done
    // every file before the stop.
    ++filesDone_;
    if (result.changed) ++rewrites_;
    bytes_ += result.bytesRead;
    if (backup_ != nullptr) backup_->FileDone();
    // A report that prints per file must not land inside the progress line.
    if (drawn_ && runReport_.printsPerFile()) {
      std::fputs("\r\x1b[K", err_);
      drawn_ = false;
    }
    runReport_.FileDone(path, result.replacements, result.changed);
  }

  void OnRunComplete() override { completed_ = true; }

  // Ends the progress line and, on a terminal, prints what was done.
  // With no outcome, only clears the progress line so that a message can follow.
  void Finish(const char* outcome) {
    if (drawn_) std::fputs("\r\x1b[K", err_);
    drawn_ = false;
    if (outcome == nullptr || (!terminal_ && completed_)) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(err_, "mirevo: %s: %zu of %zu files, %zu pairs, %s in %.2f s; %s\n", outcome,
                 filesDone_, files_, pairs_, FormatBytes(bytes_).c_str(), seconds,
                 SummaryText(runReport_.totals()).c_str());
  }

  // Names the directories that could not be listed, once, after everything else.
  void WarnUnreadable() const {
    const std::vector<std::string>& unreadable = report_.unreadableDirectories;
    if (unreadable.empty()) return;
    std::fprintf(err_, "mirevo: warning: %zu director%s could not be read and %s passed over:\n",
                 unreadable.size(), unreadable.size() == 1 ? "y" : "ies",
                 unreadable.size() == 1 ? "was" : "were");
    for (const std::string& directory : unreadable) {
      std::fprintf(err_, "  %s\n", SanitizeForDisplay(directory).c_str());
    }
  }

  std::size_t files() const { return files_; }

 private:
  void Draw(Clock::time_point now) {
    lastDraw_ = now;
    drawn_ = true;
    std::size_t columns = 80;
    winsize size;
    if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) columns = size.ws_col;
    constexpr std::size_t kBar = 20;
    const std::size_t filled = files_ == 0 ? 0 : kBar * filesDone_ / files_;
    std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, ' ') + "] " +
                       std::to_string(filesDone_) + "/" + std::to_string(files_) + " ";
    const std::string search = " '" + SanitizeForDisplay(currentSearch_) + "'";
    const std::size_t room =
        columns - 1 > line.size() + search.size() ? columns - 1 - line.size() - search.size() : 10;
    line += KeepTail(SanitizeForDisplay(currentPath_), room) + search;
    if (line.size() > columns - 1) line.resize(columns - 1);
    std::fprintf(err_, "\r%s\x1b[K", line.c_str());
    std::fflush(err_);
  }

  std::FILE* err_;
  bool terminal_;
  bool live_;
  RunReport& runReport_;
  RunBackup* backup_;
  bool drawn_ = false;
  bool completed_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  std::size_t files_ = 0;
  std::size_t pairs_ = 0;
  std::size_t filesDone_ = 0;
  std::size_t rewrites_ = 0;
  std::uint64_t bytes_ = 0;
  std::string currentPath_;
  std::string currentSearch_;
  DiscoveryReport report_;
};

// Reads one answer; false at the end of input. Enter alone keeps `value`. With `editing`, the
// line can be edited (arrows, history of this session, Tab completes a file name).
bool Prompt(std::FILE* in, std::FILE* err, bool editing, const std::string& label,
            std::string& value) {
  const std::string prompt = label + " [" + SanitizeForDisplay(value) + "]: ";
  std::string line;
  if (editing) {
    rl_instream = in;
    rl_outstream = err;
    // A completed name is the whole answer: no space after it.
    rl_completion_append_character = '\0';
    char* answer = readline(prompt.c_str());
    if (answer == nullptr) {
      std::fputc('\n', err);
      return false;
    }
    line = answer;
    std::free(answer);
    if (!line.empty()) add_history(line.c_str());
  } else {
    std::fputs(prompt.c_str(), err);
    std::fflush(err);
    for (int c; (c = std::fgetc(in)) != '\n';) {
      if (c == EOF) {
        std::fputc('\n', err);
        return false;
      }
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) value = line;
  return true;
}

// Asks a yes/no question until the answer is one of them; false at the end of input.
bool PromptYesNo(std::FILE* in, std::FILE* err, bool editing, const std::string& label,
                 bool& value) {
  for (;;) {
    std::string answer = value ? "y" : "n";
    if (!Prompt(in, err, editing, label, answer)) return false;
    for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (answer == "y" || answer == "yes") {
      value = true;
      return true;
    }
    if (answer == "n" || answer == "no") {
      value = false;
      return true;
    }
    std::fputs("Please answer y or n.\n", err);
  }
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(std::FILE* in, std::FILE* out, std::FILE* err, RunMode mode)
    : in_(in), out_(out), err_(err), mode_(std::move(mode)) {}

void ConsoleFrontEnd::ShowUsage() {
  for (std::string_view line : kUsageLines) {
    std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  std::fflush(out_);
}

void ConsoleFrontEnd::ShowParameterMessage(const std::string& /*pairFile*/) {
  std::fputs("Parameter Error\nReplace-String file does not exist.\nPlease correct.\n", err_);
}

void ConsoleFrontEnd::ShowRefusal(const std::string& message) {
  std::fprintf(err_, "mirevo: %s\n", message.c_str());
}

AskResult ConsoleFrontEnd::AskParameters(RunParameters& parameters) {
  if (!IsTerminal(in_)) {
    std::string missing;
    if (parameters.targetPattern.empty()) missing = "no target file(s) given";
    if (!FileExists(parameters.pairFile) &&
        !(parameters.pairFile.empty() && parameters.commandLinePairs > 0)) {
      if (!missing.empty()) missing += "; ";
      missing += parameters.pairFile.empty()
                     ? "no pair file given"
                     : "the pair file '" + SanitizeForDisplay(parameters.pairFile) +
                           "' cannot be opened for reading";
    }
    // Otherwise the reason was told just before.
    if (missing.empty()) missing = "other parameters are needed";
    std::fprintf(err_, "mirevo: %s, and there is no terminal to ask on.\nusage: %.*s\n",
                 missing.c_str(), static_cast<int>(kUsageLines[0].size()), kUsageLines[0].data());
    return AskResult::kNobodyToAsk;
  }
  RunParameters answer = parameters;
  // Line editing writes escape sequences: only where the terminal takes them.
  const bool editing = IsTerminal(err_) && TerminalTakesEscapes();
  if (!Prompt(in_, err_, editing, "Target directory", answer.targetDir) ||
      !Prompt(in_, err_, editing, "Target file(s) (wildcards allowed)", answer.targetPattern) ||
      !Prompt(in_, err_, editing, "Replace-String File", answer.pairFile) ||
      !PromptYesNo(in_, err_, editing, "Recurse into subdirectories (y/n)", answer.recurse)) {
    return AskResult::kCancel;
  }
  parameters = answer;
  return AskResult::kOk;
}

ExitStatus ConsoleFrontEnd::PerformRun(const RunParameters& parameters, const PairList& pairs) {
  const bool terminal = IsTerminal(err_);
  std::string workingDir;
  try {
    workingDir = CurrentDirectory();
  } catch (const FileError&) {
  }
  ReportOptions reportOptions;
  reportOptions.dryRun = mode_.dryRun;
  reportOptions.diff = mode_.diff;
  reportOptions.json = mode_.json;
  reportOptions.color = mode_.color;
  reportOptions.terminal = IsTerminal(out_);
  reportOptions.workingDirectory = workingDir;
  RunReport report(out_, reportOptions, pairs);
  for (const PairFileWarning& warning : pairs.warnings) {
    std::fprintf(err_, "mirevo: %s\n", PairFileWarningText(parameters.pairFile, warning).c_str());
  }
  report.Warnings(pairs.warnings);
  std::optional<RunBackup> backup;
  if (!mode_.backupDir.empty()) backup.emplace(mode_.backupDir);
  ConsoleProgress progress(err_, terminal, terminal && TerminalTakesEscapes(), report,
                           backup ? &*backup : nullptr);
  StopSignals signals;
  RewriteOptions options;
  options.stop = signals.flag();
  options.dryRun = mode_.dryRun;
  options.jobs = mode_.jobs;
  options.tee = report.tee();
  if (backup) {
    options.tee = &*backup;
    options.beforeReplace = [&backup](const ReplaceMoment& moment) {
      backup->BeforeReplace(moment);
    };
  }
  // What --undo can still do after a run that did not finish.
  const auto undoHint = [&] {
    if (backup && backup->opened()) {
      std::fprintf(err_, "mirevo: the files replaced so far can be put back with --undo='%s'.\n",
                   SanitizeForDisplay(mode_.backupDir).c_str());
    }
  };
  // In a dry run without a diff or JSON the totals go to standard output, once.
  const char* const done = mode_.dryRun && !mode_.diff && !mode_.json ? nullptr : "done";
  // Tells that the report could not be written; `stopped`: that ended the run, between two files.
  const auto reportLost = [&](bool stopped) {
    std::fprintf(err_, "mirevo: cannot write the report to standard output: %s.\n",
                 std::strerror(report.writeError()));
    if (!stopped) return;
    progress.Finish("stopped");
    std::fputs(mode_.dryRun ? "mirevo: no file was changed.\n"
                            : "mirevo: the files done so far are complete; no other file was "
                              "touched.\n",
               err_);
    undoHint();
  };
  try {
    RunReplacement(parameters, pairs, progress, options);
    report.Finish(true);
    if (report.writeError() != 0) {
      progress.Finish(nullptr);
      reportLost(false);
      progress.WarnUnreadable();
      return OutputFailureStatus(report.writeError());
    }
    if (progress.files() == 0) {
      progress.Finish(nullptr);
      std::fprintf(err_, "mirevo: no file matches '%s' in %s%s\n",
                   SanitizeForDisplay(parameters.targetPattern).c_str(),
                   SanitizeForDisplay(parameters.targetDir).c_str(),
                   parameters.recurse ? " or below" : "");
      progress.WarnUnreadable();
      return ExitStatus::kNoMatch;
    }
    progress.Finish(done);
    if (const std::string unmatched = UnmatchedPairsText(pairs, report.totals().replacements);
        !unmatched.empty()) {
      std::fprintf(err_, "mirevo: %s", unmatched.c_str());
    }
    progress.WarnUnreadable();
    return ExitStatus::kSuccess;
  } catch (const FileError& error) {
    report.Finish(false);
    progress.Finish(nullptr);
    if (backup && !backup->opened()) {
      // The backup directory could not be made: nothing has been touched yet.
      std::fprintf(err_, "mirevo: %s.\nNo file was changed.\n",
                   SanitizeForDisplay(error.what()).c_str());
      return ExitStatus::kUsage;
    }
    // A listing that failed stopped the run before any file was changed.
    const std::string target = error.operation() == FileOperation::kList ? "" : error.path();
    std::fprintf(err_, "mirevo: %s\n", DescribeFailure(error, target, workingDir).c_str());
    if (report.writeError() != 0) reportLost(false);
    progress.Finish("stopped");
    undoHint();
    return ExitStatus::kFileError;
  } catch (const RunInterrupted&) {
    report.Finish(false);
    // A signal stops the run as a signal, even when the summary then finds the pipe closed.
    if (!signals.flag()->load() && report.writeError() != 0) {
      progress.Finish(nullptr);
      reportLost(true);
      return OutputFailureStatus(report.writeError());
    }
    progress.Finish("interrupted");
    std::fputs("mirevo: the file being rewritten kept its old content.\n", err_);
    undoHint();
    return signals.status();
  }
}

}  // namespace mirevo
