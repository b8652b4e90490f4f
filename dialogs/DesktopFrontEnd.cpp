#include "dialogs/DesktopFrontEnd.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "app/BackedUpRun.h"
#include "app/BackupHistory.h"
#include "app/FailureText.h"
#include "app/PairFileOpen.h"
#include "app/RegexCheck.h"
#include "app/ReplaceApp.h"
#include "app/RunInputs.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/SelectionText.h"
#include "app/StopSignals.h"
#include "app/UndoReport.h"
#include "core/backup/Undo.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/run/RunProgress.h"
#include "core/run/RunReplacement.h"
#include "core/setup/CommandLine.h"
#include "dialogs/BackToDialog.h"
#include "dialogs/CopyableBox.h"
#include "dialogs/DesktopApplication.h"
#include "dialogs/DisplayCheck.h"
#include "dialogs/ParamDlg.h"
#include "dialogs/PreviewDlg.h"
#include "dialogs/ProgressDlg.h"
#include "dialogs/UsageDlg.h"
#include "res/Resource.h"

namespace mirevo {

std::unique_ptr<FrontEnd> MakeDesktopFrontEnd(int& argc, char** argv) {
  const DisplayEnvironment environment = CurrentDisplayEnvironment();
  const std::string platforms = UsablePlatforms(environment);
  if (platforms.empty()) return nullptr;
  // The display may vanish between the check and Qt's own connection, and Qt aborts when no
  // platform in its list starts. A last entry that needs no display turns that into a platform
  // we can recognise below and leave for the terminal.
  auto application = std::make_unique<DesktopApplication>(argc, argv, platforms + ";offscreen");
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return nullptr;
  // Message boxes are captioned with the executable's name.
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.isEmpty()) name = QStringLiteral("mirevo");
  QCoreApplication::setApplicationName(name);
  QGuiApplication::setDesktopFileName(QStringLiteral("mirevo"));
  QApplication::setWindowIcon(LoadMainframeIcon());
  // Each window runs its own modal loop; closing one must not end the program's later ones.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  return std::make_unique<DesktopFrontEnd>(std::move(application));
}

namespace {

// Sanitizes the raw bytes first and decodes them from the local encoding afterwards; paths and
// error texts pass through here before they are put into a message.
QString Shown(const std::string& bytes) {
  return QString::fromLocal8Bit(SanitizeForDisplay(bytes));
}

// What the run did not do that the user would not see otherwise: no file matched, the pair file
// was left out, binary files were left out, directories could not be read. Said once the progress
// window has gone, so the run is seen to have ended first. Nothing is shown when there is nothing
// to tell. (The pair file's warnings were asked about before the run.) With `offerBack`, a box
// that says no file matched offers the dialog again; true when the user took it.
bool ShowRunNotes(const RunParameters& parameters, bool noMatch, const DiscoveryReport& report,
                  const std::vector<std::string>& binary, const std::string& workingDir,
                  bool offerBack) {
  QStringList notes;
  if (noMatch) {
    notes << QStringLiteral("No file matches '%1' in %2%3.")
                 .arg(Shown(parameters.targetPattern), Shown(parameters.targetDir),
                      parameters.recurse ? QStringLiteral(" or below") : QString());
  }
  if (!report.pairFileLeftOut.empty()) {
    notes << QStringLiteral("The pair file '%1' matches the target; it was left out.")
                 .arg(Shown(report.pairFileLeftOut));
  }
  if (!binary.empty()) {
    QString note = QString::fromLocal8Bit(BinaryLeftOutText(binary, workingDir));
    note[0] = note[0].toUpper();
    notes << note + QLatin1Char('.');
  }
  const std::vector<std::string>& unreadable = report.unreadableDirectories;
  if (!unreadable.empty()) {
    QString note = unreadable.size() == 1
                       ? QStringLiteral("1 directory could not be read and was passed over:")
                       : QStringLiteral("%1 directories could not be read and were passed over:")
                             .arg(unreadable.size());
    for (const std::string& directory : unreadable)
      note += QStringLiteral("\n  ") + Shown(directory);
    notes << note;
  }
  if (notes.isEmpty()) return false;
  QMessageBox box(unreadable.empty() ? QMessageBox::Information : QMessageBox::Warning,
                  QCoreApplication::applicationName(), notes.join(QStringLiteral("\n\n")),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  QAbstractButton* back = noMatch && offerBack ? OfferBackToDialog(box) : nullptr;
  box.exec();
  return back != nullptr && box.clickedButton() == back;
}

// Whether the dialog can show these parameters again as they are: one target, one pair file,
// and no pairs from standard input, which a second run would find used up.
bool DialogCanShow(const RunParameters& parameters) {
  return !parameters.listed && parameters.moreTargets.empty() && parameters.morePairFiles.empty() &&
         parameters.pairFile != "-";
}

}  // namespace

DesktopFrontEnd::DesktopFrontEnd(std::unique_ptr<QApplication> application)
    : m_application(std::move(application)) {}

// Defaulted here, where QApplication is a complete type, as deleting it through the unique_ptr
// requires.
DesktopFrontEnd::~DesktopFrontEnd() = default;

void DesktopFrontEnd::ShowUsage() {
  CUsageDlg dialog;
  dialog.DoModal();
}

namespace {

// The pair file as the box names it: absolute, so a run started from a file manager still says
// where it looked.
QString PairFileShown(const std::string& pairFile) {
  if (pairFile.empty()) return QStringLiteral("No pair file was given.");
  std::string path = pairFile;
  // "-" stands for standard input, so it is not joined to a directory. The empty name has returned
  // above, which front() relies on.
  if (path != "-" && path.front() != '/') {
    try {
      path = JoinPath(CurrentDirectory(), path);
    } catch (const FileError&) {
      // Named as given.
    }
  }
  return Shown(path);
}

}  // namespace

void DesktopFrontEnd::ShowParameterMessage(const std::string& pairFile) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Parameter Error"),
                  QStringLiteral("Replace-String file does not exist.\nPlease correct."),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  // A long path is cut in its middle, so its file name stays in view; the tool tip has it whole.
  const QString whole = PairFileShown(pairFile);
  // The width limit is 60 average characters in the box's own font, so it follows the user's font
  // size. A path that fits within it is shown uncut.
  const QFontMetrics metrics(box.font());
  box.setInformativeText(
      metrics.elidedText(whole, Qt::ElideMiddle, 60 * metrics.averageCharWidth()));
  box.setToolTip(whole);
  MakeCopyable(box);
  box.exec();
}

void DesktopFrontEnd::ShowRefusal(const std::string& message) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

namespace {

// What the dialog holds, over `given`: the one way its values become a run's parameters, for the
// preview and the run alike.
RunParameters EnteredParameters(const CParamDlg& entered, RunParameters given) {
  given.targetDir = entered.m_strTargetDir;
  given.targetPattern = entered.m_strTargetFiles;
  given.pairFile = entered.m_strPairFile;
  given.recurse = entered.m_bRecurse;
  given.match.ignoreCase = entered.m_bIgnoreCase;
  given.match.word = entered.m_bWholeWord;
  given.match.regex = entered.m_bRegex;
  given.match.multiline = entered.m_bRegex && entered.m_bMultiline;
  given.includePatterns = entered.m_includePatterns;
  given.excludePatterns = entered.m_excludePatterns;
  given.commandLinePairs = entered.m_pairs.size();
  return given;
}

// A path under the home directory as "~/...", as the user knows it.
QString HomeShort(const std::string& path) {
  QString shown = Shown(path);
  const QString home = QDir::homePath();
  if (home.size() > 1 && (shown == home || shown.startsWith(home + QLatin1Char('/')))) {
    return QLatin1Char('~') + shown.mid(home.size());
  }
  return shown;
}

QString DataSize(std::uint64_t bytes) {
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeIecFormat);
}

// "the run of 4 Jan 2027 20:41, in ~/proj, which changed 18 files"
QString RunNamed(const RunBackupInfo& run) {
  QString text = QStringLiteral("the run of %1")
                     .arg(QLocale::c().toString(QDateTime::fromSecsSinceEpoch(run.started),
                                                QStringLiteral("d MMM yyyy HH:mm")));
  if (!run.directory.empty()) text += QStringLiteral(" in %1").arg(HomeShort(run.directory));
  return text + QStringLiteral(", which changed %1")
                    .arg(QString::fromStdString(CountOf(run.files, "file", "files")));
}

// Where the kept runs go and what they take, for the dialog's line on the backups.
QString BackupNote(const std::string& root) {
  if (root.empty()) return {};
  const std::vector<std::string> runs = RunBackupNames(root);
  QString note = QStringLiteral("Backups go to %1; the last %2 runs are kept")
                     .arg(HomeShort(root))
                     .arg(kKeptRuns);
  if (!runs.empty()) {
    note += QStringLiteral(" (now %1, %2)")
                .arg(QString::fromStdString(CountOf(runs.size(), "run", "runs")),
                     DataSize(RunBackupBytes(root)));
  }
  return note + QLatin1Char('.');
}

// The dialog's Undo, its tool tip and the line on the backups as the history now stands.
void ShowUndoState(CParamDlg& dialog) {
  const std::string root = BackupHistoryRoot();
  const std::string last = LatestRunBackup(root);
  dialog.m_bCanUndo = !last.empty();
  dialog.m_undoToolTip =
      last.empty()
          ? QStringLiteral("No run with backups is left to undo")
          : QStringLiteral("Put back the originals of %1").arg(RunNamed(DescribeRunBackup(last)));
  dialog.m_backupNote = BackupNote(root);
}

}  // namespace

AskResult DesktopFrontEnd::AskParameters(RunParameters& parameters, PairList& givenPairs) {
  // Only a preview of this showing spares the question.
  m_warningsSeen.clear();
  CParamDlg dialog;
  dialog.m_strTargetDir = parameters.targetDir;
  dialog.m_strTargetFiles = parameters.targetPattern;
  dialog.m_strPairFile = parameters.pairFile;
  dialog.m_bRecurse = parameters.recurse;
  dialog.m_bKeepBackups = true;
  dialog.m_bIgnoreCase = parameters.match.ignoreCase;
  dialog.m_bWholeWord = parameters.match.word;
  dialog.m_bRegex = parameters.match.regex;
  dialog.m_bMultiline = parameters.match.multiline;
  dialog.m_includePatterns = parameters.includePatterns;
  dialog.m_excludePatterns = parameters.excludePatterns;
  dialog.m_pairs = givenPairs;
  dialog.m_preview = [this, &parameters](CParamDlg& entered) {
    m_keepBackups = entered.m_bKeepBackups;
    return PreviewFromDialog(EnteredParameters(entered, parameters), entered.m_pairs, &entered);
  };
  dialog.m_undoLast = [this](CParamDlg& shown) {
    UndoLastRun(&shown);
    ShowUndoState(shown);
  };
  ShowUndoState(dialog);
  if (dialog.DoModal() != res::IDOK) return AskResult::kCancel;
  m_keepBackups = dialog.m_bKeepBackups;
  parameters = EnteredParameters(dialog, parameters);
  givenPairs = dialog.m_pairs;
  return AskResult::kOk;
}

namespace {

QMessageBox::StandardButton AskBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons,
                                   const QString& details = {}) {
  QMessageBox box(icon, QCoreApplication::applicationName(), text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  MakeCopyable(box);
  if (!details.isEmpty()) box.setDetailedText(details);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

bool DesktopFrontEnd::PreviewFromDialog(const RunParameters& parameters, const PairList& givenPairs,
                                        QWidget* parent) {
  const auto refuse = [parent](const QString& text) {
    AskBox(parent, QMessageBox::Warning, text, QMessageBox::Ok);
    return false;
  };
  if (parameters.targetPattern.empty() || parameters.targetDir.empty()) {
    return refuse(QStringLiteral("Give the target directory and the target file(s) to preview."));
  }
  if (parameters.targetPattern.find('/') != std::string::npos) {
    return refuse(
        QStringLiteral("The target file(s) must be a bare file-name pattern without "
                       "\"/\"; put the directory into the target directory."));
  }
  FileDescriptor pairFile;
  if (!parameters.pairFile.empty() || givenPairs.empty()) {
    struct stat st;
    if (parameters.pairFile == "-" || (::stat(parameters.pairFile.c_str(), &st) == 0 &&
                                       !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      return refuse(
          QStringLiteral("The pairs come from standard input or a pipe, which can be "
                         "read only once: a preview would use them up."));
    }
    pairFile = OpenPairFile(parameters.pairFile);
    if (pairFile.get() < 0) {
      ShowParameterMessage(parameters.pairFile);
      return false;
    }
  }
  // Refused as the run itself would refuse them, in the same words.
  PairList pairs;
  try {
    RunInputs inputs = LoadRunInputs(parameters, std::move(pairFile), {}, givenPairs, false);
    if (!inputs.refusal.empty()) return refuse(QString::fromLocal8Bit(inputs.refusal));
    pairs = std::move(inputs.pairs);
  } catch (const FileError& error) {
    return refuse(QString::fromLocal8Bit(DescribeFailure(error, {}, {})));
  }

  CPreviewDlg preview(parameters, pairs, parent);
  if (m_keepBackups && !BackupHistoryRoot().empty()) {
    preview.m_backupPlace = HomeShort(BackupHistoryRoot());
  }
  if (preview.DoModal() != res::IDOK) return false;
  // Run from the preview, the warnings it listed need no second question.
  m_warningsSeen = pairs.warnings;
  return true;
}

void DesktopFrontEnd::ShowPairFileWarnings(const RunParameters& parameters,
                                           const std::vector<PairFileWarning>& warnings) {
  m_warnedPairFile = parameters.pairFile;
  m_warnings = warnings;
}

bool DesktopFrontEnd::ConfirmWarnedRun(const std::string& warned) {
  const auto same = [](const PairFileWarning& a, const PairFileWarning& b) {
    return a.line == b.line && a.text == b.text;
  };
  if (!m_warnings.empty() && std::equal(m_warnings.begin(), m_warnings.end(),
                                        m_warningsSeen.begin(), m_warningsSeen.end(), same)) {
    return true;
  }
  QString listed;
  for (const PairFileWarning& warning : m_warnings) {
    listed += QStringLiteral("\n  ") +
              QString::fromLocal8Bit(PairFileWarningText(m_warnedPairFile, warning));
  }
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  QStringLiteral("%1:%2\n\nNo file has been changed yet. Run anyway?")
                      .arg(QString::fromLocal8Bit(warned), listed),
                  QMessageBox::Yes | QMessageBox::No);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("&Run anyway"));
  box.button(QMessageBox::No)->setText(QStringLiteral("&Don't run"));
  // Enter keeps the files as they are: the warnings may mean that the pairs are not what was meant.
  box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  MakeCopyable(box);
  return box.exec() == QMessageBox::Yes;
}

void DesktopFrontEnd::UndoLastRun(QWidget* parent) {
  const std::string last = LatestRunBackup(BackupHistoryRoot());
  if (last.empty()) {
    AskBox(parent, QMessageBox::Information, QStringLiteral("No run has kept backups to undo."),
           QMessageBox::Ok);
    return;
  }
  if (AskBox(parent, QMessageBox::Question,
             QStringLiteral("Put back the originals of %1? Files changed since that run are "
                            "left alone.")
                 .arg(RunNamed(DescribeRunBackup(last))),
             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  std::vector<UndoResult> results;
  try {
    results = UndoBackup(last);
  } catch (const FileError& error) {
    AskBox(parent, QMessageBox::Warning,
           QStringLiteral("%1.\nNo file was changed.").arg(Shown(error.what())), QMessageBox::Ok);
    return;
  }
  std::size_t restored = 0, already = 0, leftAlone = 0;
  QString putBack, alone;
  for (const UndoResult& result : results) {
    if (result.outcome == UndoOutcome::kRestored) {
      ++restored;
      putBack += QStringLiteral("  %1\n").arg(Shown(result.path));
    } else if (result.outcome == UndoOutcome::kAlreadyOriginal) {
      ++already;
    } else {
      ++leftAlone;
      alone += QStringLiteral("  %1: %2\n")
                   .arg(Shown(result.path), QString::fromStdString(UndoLeftAloneReason(result)));
    }
  }
  QString text = QStringLiteral("Undo: %1.")
                     .arg(QString::fromStdString(UndoSummaryText(restored, already, leftAlone)));
  QString details;
  if (!putBack.isEmpty()) details += QStringLiteral("Put back:\n") + putBack;
  if (!alone.isEmpty()) {
    text += QStringLiteral("\n\nLeft alone:\n") + alone;
    details += QStringLiteral("Left alone:\n") + alone;
  }
  // Not offered again: its copies go where every file is back, and otherwise stay, marked, for
  // the originals of the files left alone.
  SettleUndoneRun(last, leftAlone == 0);
  if (leftAlone > 0) {
    text +=
        QStringLiteral("\nThe originals of the files left alone stay in %1.").arg(HomeShort(last));
  }
  AskBox(parent, leftAlone > 0 ? QMessageBox::Warning : QMessageBox::Information, text.trimmed(),
         QMessageBox::Ok, details.trimmed());
}

// Chooses this run's backup directory. False means that the user declined to run without backups.
// True with an empty m_runBackupDir means a run that keeps none, by the dialog's choice or by the
// answer given here.
bool DesktopFrontEnd::PrepareRunBackup() {
  // Cleared first, so that a directory from an earlier run is neither written to nor tidied again.
  m_runBackupDir.clear();
  if (!m_keepBackups) return true;
  const std::string root = BackupHistoryRoot();
  try {
    // Thrown inside the try so that a missing home directory leads to the same question as a
    // failure to name the new directory.
    if (root.empty()) {
      throw FileError(FileErrorCause::kNotFound, FileOperation::kCheck, {}, 0, Leftover::kNothing,
                      "no home directory is known");
    }
    m_runBackupDir = NewRunBackupPath(root);
    return true;
  } catch (const FileError& error) {
    return AskBox(nullptr, QMessageBox::Warning,
                  QStringLiteral("The originals cannot be kept: %1.\nRun without backups?")
                      .arg(Shown(error.what())),
                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
}

void DesktopFrontEnd::TidyRunBackups() {
  if (m_runBackupDir.empty()) return;
  // The run's own directory, if empty, goes before the pruning, so that it does not count among
  // the kKeptRuns.
  RemoveRunBackupIfEmpty(m_runBackupDir);
  PruneRunBackups(BackupHistoryRoot(), kKeptRuns);
}

bool DesktopFrontEnd::BackToParameters() { return std::exchange(m_backToParameters, false); }

ExitStatus DesktopFrontEnd::PerformRun(const RunParameters& parameters, const PairList& pairs) {
  m_backToParameters = false;
  // A --backup directory of the command line, else the kept backups' directory for this run.
  if (parameters.backupDir.empty() && !PrepareRunBackup()) return ExitStatus::kSuccess;
  CProgressDlg::Outcome outcome = CProgressDlg::Outcome::kNotStarted;
  long long fileCount = -1;
  DiscoveryReport discovery;
  std::vector<std::string> binary;
  std::string workingDir;
  ExitStatus stopStatus = ExitStatus::kInterrupted;
  {
    // Only while the window is up: after it, a signal ends the program as usual.
    StopSignals stopSignals;
    // The bytes of a large file, read by the window's timer while the run fills them in.
    RunProgress progress;
    CProgressDlg dialog([&progress](const RunParameters& run, const PairList& runPairs,
                                    RunObserver& observer, const std::atomic<bool>& stop) {
      RunOptions options;
      options.stop = &stop;
      options.jobs = 0;  // one file in flight per core
      RunWithBackup(run, runPairs, observer, options, &progress);
    });
    dialog.m_fileBytesSource = [&progress] {
      const RunProgress::Snapshot now = progress.Read();
      if (now.currentSize < kProgressBytesFrom) return CProgressDlg::FileBytes{};
      return CProgressDlg::FileBytes{now.currentRead, now.currentSize};
    };
    dialog.m_strTargetFiles = parameters.targetPattern;
    dialog.m_searchStrings = pairs.searchStrings;
    dialog.m_replaceStrings = pairs.replaceStrings;
    dialog.m_bRecurse = parameters.recurse;
    dialog.m_strTargetDir = parameters.targetDir;
    dialog.m_match = parameters.match;
    dialog.m_includePatterns = parameters.includePatterns;
    dialog.m_excludePatterns = parameters.excludePatterns;
    dialog.m_strPairFile = parameters.pairFile;
    dialog.m_pairFileIdentity = parameters.pairFileIdentity;
    dialog.m_strBackupDir = parameters.backupDir.empty() ? m_runBackupDir : parameters.backupDir;
    try {
      dialog.m_strWorkingDir = CurrentDirectory();
    } catch (const FileError&) {
      // The message then names the temporary file without its directory.
    }
    dialog.m_bOfferBack = DialogCanShow(parameters);
    dialog.m_pStopRequest = stopSignals.flag();
    dialog.DoModal();
    outcome = dialog.GetOutcome();
    fileCount = dialog.FileCount();
    discovery = dialog.Discovery();
    binary = dialog.BinaryLeftOut();
    workingDir = dialog.m_strWorkingDir;
    m_backToParameters = dialog.BackChosen();
    // Stopped from the window, it is the same as Ctrl-C.
    if (stopSignals.flag()->load()) stopStatus = stopSignals.status();
    if (dialog.Undone() && parameters.backupDir.empty()) {
      SettleUndoneRun(m_runBackupDir, dialog.EveryFileBack());
    }
  }
  if (parameters.backupDir.empty()) TidyRunBackups();
  switch (outcome) {
    case CProgressDlg::Outcome::kCompleted:
      m_backToParameters = ShowRunNotes(parameters, fileCount == 0, discovery, binary, workingDir,
                                        DialogCanShow(parameters));
      return fileCount == 0 ? ExitStatus::kNoMatch : ExitStatus::kSuccess;
    case CProgressDlg::Outcome::kNotStarted:
    case CProgressDlg::Outcome::kUnfinished:
      return ExitStatus::kSuccess;
    case CProgressDlg::Outcome::kFailed:
      return ExitStatus::kFileError;
    case CProgressDlg::Outcome::kInterrupted:
      return stopStatus;
  }
  return ExitStatus::kSuccess;
}

}  // namespace mirevo
