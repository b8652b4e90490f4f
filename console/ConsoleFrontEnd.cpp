#include "console/ConsoleFrontEnd.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/FailureText.h"
#include "app/PairFileOpen.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/SelectionText.h"
#include "app/StandardOutput.h"
#include "app/StopSignals.h"
#include "app/Usage.h"
#include "console/LineEditModule.h"
#include "core/backup/Backup.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/base/Thread.h"
#include "core/run/RunProgress.h"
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
  constexpr double kKiB = 1024;
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, bytes == 1 ? "%llu byte" : "%llu bytes",
                  static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
  } else if (bytes < std::uint64_t{1} << 30) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (kKiB * kKiB));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (kKiB * kKiB * kKiB));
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

// Between two redraws of the progress line: a few a second can be read, more only cost.
constexpr std::chrono::milliseconds kRedrawEvery{250};

class ConsoleProgress : public RunObserver {
  using Clock = std::chrono::steady_clock;

 public:
  // `terminal`: stderr is a terminal, so a summary is wanted; `live`: it also takes escape
  // sequences, so a progress line is redrawn in place, from a thread of its own that polls
  // `progress`. `report` hears of every file done; `backup`, if set, is opened once the files are
  // found and told when each file is done. `workingDir` is what paths are shown relative to;
  // `targetCount` how many targets the run was given.
  ConsoleProgress(std::FILE* err, bool terminal, bool live, RunReport& report, RunBackup* backup,
                  const RunProgress& progress, std::string workingDir, std::size_t targetCount)
      : err_(err),
        terminal_(terminal),
        live_(live),
        runReport_(report),
        backup_(backup),
        progress_(progress),
        workingDir_(std::move(workingDir)),
        targetCount_(targetCount) {}

  ~ConsoleProgress() override { StopDrawing(); }
  ConsoleProgress(const ConsoleProgress&) = delete;
  ConsoleProgress& operator=(const ConsoleProgress&) = delete;

  void OnDiscovery(const DiscoveryReport& report) override {
    report_ = report;
    if (!report.pairFileLeftOut.empty()) {
      std::fprintf(err_, "mirevo: the pair file '%s' matches the target; it is left out.\n",
                   SanitizeForDisplay(DisplayPath(report.pairFileLeftOut, workingDir_)).c_str());
    }
    // Before any file is touched, so that a long run does not hide it.
    if (const std::string refused = RefusedNamesText(report.refused, workingDir_);
        !refused.empty()) {
      std::fprintf(err_, "mirevo: %s", refused.c_str());
    }
    for (const std::string& message : StrayFileMessages(report.strayFiles, workingDir_)) {
      std::fprintf(err_, "mirevo: %s\n", message.c_str());
    }
    // A target of several that took nothing is most often mistyped; where none took anything,
    // the run says so at its end.
    if (const std::string empty = EmptyTargetsText(report.emptyTargets, targetCount_);
        !empty.empty() && report.emptyTargets.size() < targetCount_) {
      std::fprintf(err_, "mirevo: %s", empty.c_str());
    }
  }

  void OnRunStart(std::size_t fileCount, std::size_t pairCount) override {
    started_ = true;
    files_ = fileCount;
    pairs_ = pairCount;
    if (backup_ != nullptr) backup_->Open();
    if (live_ && fileCount > 0) StartDrawing();
  }

  void OnRunStep(const std::string& path, const std::string& /*search*/) override {
    // Once a file, not once a pair: the drawing thread takes the name under the lock.
    if (!live_ || pathFor_ == filesDone_ + 1) return;
    const std::lock_guard<std::mutex> lock(drawMutex_);
    currentPath_ = path;
    pathFor_ = filesDone_ + 1;
  }

  void OnFileDone(const std::string& path, const RewriteResult& result) override {
    // Counted here, not at the next file's step: a run that stops between two files has done
    // every file before the stop.
    ++filesDone_;
    if (result.changed) changed_.Add(path);
    if (result.blocker) {
      runReport_.Blocked(path, result.blocker->what());
      blocked_.push_back(result.blocker->Text(DisplayPath(path, workingDir_)));
    }
    bytes_ += result.bytesRead;
    if (backup_ != nullptr) backup_->FileDone();
    if (result.binary) binaryPaths_.push_back(path);
    const auto report = [&] {
      if (result.binary) {
        runReport_.LeftOutBinary(path);
      } else {
        runReport_.FileDone(path, result.replacements, result.changed);
      }
    };
    if (!runReport_.printsPerFile()) {
      report();
      return;
    }
    // A report that prints per file must not land inside the progress line.
    std::unique_lock<std::mutex> lock(drawMutex_, std::defer_lock);
    if (live_) {
      lock.lock();
      if (drawn_) std::fputs("\r\x1b[K", err_);
      drawn_ = false;
    }
    report();
  }

  // Names the files left out for looking binary, once, with the other notices at the end.
  void TellBinary() const {
    if (const std::string text = BinaryLeftOutText(binaryPaths_, workingDir_); !text.empty()) {
      std::fprintf(err_, "mirevo: %s\n", text.c_str());
    }
  }

  void OnRunComplete() override { completed_ = true; }

  // Ends the progress line and, on a terminal, prints what was done. With no outcome, or before
  // the run began (a refusal has nothing to sum up), only clears the progress line so that a
  // message can follow.
  void Finish(const char* outcome) {
    StopDrawing();
    if (drawn_) std::fputs("\r\x1b[K", err_);
    drawn_ = false;
    if (outcome == nullptr || !started_ || (!terminal_ && completed_)) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(err_, "mirevo: %s: %s of %s, %s, %s in %.2f s; %s\n", outcome,
                 GroupDigits(filesDone_).c_str(), CountOf(files_, "file", "files").c_str(),
                 CountOf(pairs_, "pair", "pairs").c_str(), FormatBytes(bytes_).c_str(), seconds,
                 SummaryText(runReport_.totals()).c_str());
  }

  // Why a pattern written for a shell's braces or brackets took nothing.
  void WarnBracePatterns(const std::string& targetPattern) const {
    for (const std::string& hint : BracePatternHints(report_.unmatchedPatterns, targetPattern)) {
      std::fprintf(err_, "mirevo: %s\n", hint.c_str());
    }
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
  // A dry run found files a run would stop on.
  bool blocked() const { return !blocked_.empty(); }

  // A dry run's files that a run would stop on, after everything else.
  void WarnBlocked() const {
    if (blocked_.empty()) return;
    std::fprintf(err_, "mirevo: warning: a run would change nothing, as it would stop on %zu %s:\n",
                 blocked_.size(), blocked_.size() == 1 ? "file" : "files");
    for (const std::string& reason : blocked_) {
      std::fprintf(err_, "  %s\n", SanitizeForDisplay(reason).c_str());
    }
  }

  // After a run that did not finish: which files already hold their new content (`when`: before
  // what it ended).
  void TellChanged(std::string_view when) const {
    if (const std::string text = changed_.Text(when, workingDir_); !text.empty()) {
      std::fprintf(err_, "mirevo: %s", text.c_str());
    }
  }
  std::size_t changed() const { return changed_.count(); }

 private:
  void StartDrawing() {
    try {
      drawer_ = Thread([this] { DrawLoop(); }, kHelperStack);
    } catch (const std::system_error&) {
      // Without the thread the run goes on without a progress line.
    }
  }

  void StopDrawing() {
    if (!drawer_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(drawMutex_);
      stopDrawing_ = true;
    }
    drawWakes_.notify_all();
    drawer_.join();
  }

  void DrawLoop() {
    std::unique_lock<std::mutex> lock(drawMutex_);
    while (!stopDrawing_) {
      Draw(progress_.Read(), Clock::now());
      drawWakes_.wait_for(lock, kRedrawEvery, [this] { return stopDrawing_; });
    }
  }

  // Called with drawMutex_ held.
  void Draw(const RunProgress::Snapshot& now, Clock::time_point at) {
    if (!now.started || now.finished || now.filesDone >= now.fileCount) return;
    // The rate is measured over the time this file has been in progress.
    if (now.filesDone != rateFile_ || now.currentSize == 0) {
      rateFile_ = now.filesDone;
      rateSince_ = at;
      rateFrom_ = now.currentRead;
    }
    std::size_t columns = 80;
    winsize size;
    if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) columns = size.ws_col;
    const bool showBytes = now.currentSize >= kProgressBytesFrom;
    // A large file fills the bar as it is read, so a run of one file moves too.
    const double part =
        showBytes ? static_cast<double>(now.currentRead) / static_cast<double>(now.currentSize)
                  : 0.0;
    constexpr std::size_t kBar = 10;
    // The look before the first replacement goes through every file in no order: its count, and
    // no file's name.
    const std::size_t done = now.looking ? now.looked : now.filesDone;
    const std::size_t filled =
        std::min(kBar, static_cast<std::size_t>(static_cast<double>(kBar) *
                                                (static_cast<double>(done) + part) /
                                                static_cast<double>(now.fileCount)));
    const std::string bar = "[" + std::string(filled, '#') + std::string(kBar - filled, ' ') + "] ";
    std::string counts = (now.looking ? "looking at every file first: " : "") + GroupDigits(done) +
                         "/" + GroupDigits(now.fileCount) + " files";
    std::string rate;
    if (showBytes) {
      counts += "  " + FormatBytes(now.currentRead) + " of " + FormatBytes(now.currentSize);
      const double seconds = std::chrono::duration<double>(at - rateSince_).count();
      if (seconds >= 0.2 && now.currentRead > rateFrom_) {
        rate = ", " +
               FormatBytes(static_cast<std::uint64_t>(
                   static_cast<double>(now.currentRead - rateFrom_) / seconds)) +
               "/s";
      }
    }
    const std::string pairs = "  " + CountOf(pairs_, "pair", "pairs") + "  ";
    // The name the committer last gave is the file in progress once its steps began.
    std::string shown = !now.looking && pathFor_ == now.filesDone + 1
                            ? SanitizeForDisplay(DisplayPath(currentPath_, workingDir_))
                            : std::string();
    // A tab would move the rest of the line past the width measured here.
    std::replace(shown.begin(), shown.end(), '\t', ' ');
    // The name keeps some room on a narrow terminal: the rate goes first, then the bar.
    const std::size_t width = columns - 1;
    const std::size_t nameRoom = std::min<std::size_t>(shown.size(), 24);
    const bool withRate =
        bar.size() + counts.size() + rate.size() + pairs.size() + nameRoom <= width;
    const bool withBar = bar.size() + counts.size() + pairs.size() + nameRoom <= width;
    std::string line =
        (withBar ? bar : std::string()) + counts + (withRate ? rate : std::string()) + pairs;
    line += KeepTail(shown, width > line.size() ? width - line.size() : 0);
    if (line.size() > width) line.resize(width);
    std::fprintf(err_, "\r%s\x1b[K", line.c_str());
    std::fflush(err_);
    drawn_ = true;
  }

  std::FILE* err_;
  bool terminal_;
  bool live_;
  RunReport& runReport_;
  RunBackup* backup_;
  const RunProgress& progress_;
  const std::string workingDir_;
  bool started_ = false;
  const std::size_t targetCount_;
  bool completed_ = false;
  Clock::time_point start_ = Clock::now();
  std::size_t files_ = 0;
  std::size_t pairs_ = 0;
  std::size_t filesDone_ = 0;  // the run's thread's own count, for the summary
  ChangedFiles changed_;
  std::vector<std::string> blocked_;      // a dry run's: why a run would stop on each
  std::vector<std::string> binaryPaths_;  // the files left out for looking binary
  std::uint64_t bytes_ = 0;
  DiscoveryReport report_;

  // Shared with the drawing thread, under drawMutex_.
  std::mutex drawMutex_;
  std::condition_variable drawWakes_;
  bool stopDrawing_ = false;
  bool drawn_ = false;
  std::string currentPath_;
  std::atomic<std::size_t> pathFor_{0};  // 1 + the index of the file currentPath_ names
  // The drawing thread's own.
  std::size_t rateFile_ = static_cast<std::size_t>(-1);
  Clock::time_point rateSince_{};
  std::uint64_t rateFrom_ = 0;
  Thread drawer_;  // last: stopped before anything it uses goes
};

// Reads one line after `prompt`; false at the end of input. With `editing`, the line can be
// edited (arrows, history of this session, Tab completes a file name) where the line-editing
// module loads.
bool ReadAnswer(std::FILE* in, std::FILE* err, bool editing, const std::string& prompt,
                std::string& line) {
  line.clear();
  const LineEditModule* editor = editing ? LoadLineEditModule() : nullptr;
  if (editor != nullptr) {
    char* answer = editor->readLine(in, err, prompt.c_str());
    if (answer == nullptr) {
      std::fputc('\n', err);
      return false;
    }
    line = answer;
    editor->release(answer);
    return true;
  }
  std::fputs(prompt.c_str(), err);
  std::fflush(err);
  for (int c; (c = std::fgetc(in)) != '\n';) {
    if (c == EOF) {
      std::fputc('\n', err);
      return false;
    }
    line += static_cast<char>(c);
  }
  return true;
}

// Reads one answer; false at the end of input. Enter alone keeps `value`.
bool Prompt(std::FILE* in, std::FILE* err, bool editing, const std::string& label,
            std::string& value) {
  std::string line;
  if (!ReadAnswer(in, err, editing, label + " [" + SanitizeForDisplay(value) + "]: ", line)) {
    return false;
  }
  if (!line.empty()) value = line;
  return true;
}

// "y" or "yes" is true, "n" or "no" false, in any case; anything else is no answer.
std::optional<bool> YesOrNo(std::string answer) {
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return std::nullopt;
}

// Asks a yes/no question until the answer is one of them; false at the end of input.
bool PromptYesNo(std::FILE* in, std::FILE* err, bool editing, const std::string& label,
                 bool& value) {
  for (;;) {
    std::string answer = value ? "y" : "n";
    if (!Prompt(in, err, editing, label, answer)) return false;
    if (const std::optional<bool> yes = YesOrNo(answer)) {
      value = *yes;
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

AskResult ConsoleFrontEnd::AskParameters(RunParameters& parameters, PairList& /*givenPairs*/) {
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

void ConsoleFrontEnd::ShowPairFileWarnings(const RunParameters& parameters,
                                           const std::vector<PairFileWarning>& warnings) {
  for (const PairFileWarning& warning : warnings) {
    std::fprintf(err_, "mirevo: %s\n", PairFileWarningText(parameters.pairFile, warning).c_str());
  }
  std::fflush(err_);
}

bool ConsoleFrontEnd::ConfirmWarnedRun(const std::string& warned) {
  // A dry run writes nothing, and a script has nobody to answer: both go on as they always did.
  if (mode_.dryRun || !IsTerminal(in_) || !IsTerminal(err_)) return true;
  const bool editing = TerminalTakesEscapes();
  for (;;) {
    std::string answer;
    if (!ReadAnswer(in_, err_, editing, warned + " (above). Run anyway? [y/N] ", answer)) break;
    if (answer.empty()) break;
    if (const std::optional<bool> yes = YesOrNo(answer)) {
      if (*yes) return true;
      break;
    }
    std::fputs("Please answer y or n.\n", err_);
  }
  std::fputs("mirevo: not run; no file was touched.\n", err_);
  return false;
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
  report.Warnings(pairs.warnings);
  std::optional<RunBackup> backup;
  if (!mode_.backupDir.empty()) backup.emplace(mode_.backupDir);
  RunProgress runProgress;
  ConsoleProgress progress(err_, terminal, terminal && TerminalTakesEscapes(), report,
                           backup ? &*backup : nullptr, runProgress, workingDir,
                           parameters.listed ? 0 : parameters.moreTargets.size() + 1);
  StopSignals signals;
  RunOptions options;
  options.stop = signals.flag();
  options.dryRun = mode_.dryRun;
  options.jobs = mode_.jobs;
  options.countRefused = mode_.json;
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
  // After a stop: the files changed so far, and how their originals could come back.
  const auto tellStopped = [&] {
    if (mode_.dryRun) return;
    progress.TellChanged("before the stop");
    if (progress.changed() > 0 && !backup) {
      std::fputs(
          "mirevo: no originals were kept; with --backup=DIR a run keeps them, and "
          "--undo=DIR puts them back.\n",
          err_);
    }
    undoHint();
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
    tellStopped();
  };
  try {
    RunReplacement(parameters, pairs, progress, options, &runProgress);
    report.Finish(true);
    if (report.writeError() != 0) {
      progress.Finish(nullptr);
      reportLost(false);
      progress.WarnUnreadable();
      return OutputFailureStatus(report.writeError());
    }
    if (progress.files() == 0) {
      progress.Finish(nullptr);
      std::fprintf(err_, "mirevo: %s\n", NoMatchText(parameters).c_str());
      progress.WarnBracePatterns(parameters.targetPattern);
      progress.WarnUnreadable();
      return ExitStatus::kNoMatch;
    }
    progress.Finish(done);
    if (const std::string unmatched = UnmatchedPairsText(pairs, report.totals().replacements);
        !unmatched.empty()) {
      std::fprintf(err_, "mirevo: %s", unmatched.c_str());
    }
    progress.WarnBracePatterns(parameters.targetPattern);
    progress.TellBinary();
    progress.WarnUnreadable();
    progress.WarnBlocked();
    // A dry run ends as the run would: a run that would stop on a file would fail.
    return progress.blocked() ? ExitStatus::kFileError : ExitStatus::kSuccess;
  } catch (const RunBlocked& blocked) {
    // Found before the first replacement: nothing was changed.
    for (const FileError& blocker : blocked.blockers()) {
      report.Blocked(blocker.path(), blocker.what());
    }
    report.Refused(blocked.found());
    report.Finish(false);
    progress.Finish(nullptr);
    std::fprintf(err_, "mirevo: %s\n", DescribeBlocked(blocked, workingDir).c_str());
    if (report.writeError() != 0) reportLost(false);
    progress.WarnUnreadable();
    return ExitStatus::kFileError;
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
    if (!mode_.dryRun) progress.TellChanged("before it");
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
    tellStopped();
    return signals.status();
  }
}

}  // namespace mirevo
