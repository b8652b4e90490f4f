#include "dialogs/DesktopFrontEnd.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStringList>
#include <atomic>
#include <optional>
#include <vector>

#include "app/BackedUpRun.h"
#include "app/BackupHistory.h"
#include "app/ReplaceApp.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/SelectionText.h"
#include "app/StopSignals.h"
#include "app/UndoReport.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/report/Backup.h"
#include "core/run/RunProgress.h"
#include "core/run/RunReplacement.h"
#include "core/setup/CommandLine.h"
#include "dialogs/CopyableBox.h"
#include "dialogs/DisplayCheck.h"
#include "dialogs/ParamDlg.h"
#include "dialogs/PreviewDlg.h"
#include "dialogs/ProgressDlg.h"
#include "dialogs/UsageDlg.h"
#include "res/Resource.h"

namespace mirevo {

std::unique_ptr<FrontEnd> MakeDesktopFrontEnd(int& argc, char** argv) {
  const DisplayEnvironment environment = CurrentDisplayEnvironment();
  std::string platforms = UsablePlatforms(environment);
  if (platforms.empty()) return nullptr;
  // The display may vanish between the check and Qt's own connection, and Qt aborts when no
  // platform in its list starts. A last entry that needs no display turns that into a platform
  // we can recognise below and leave for the terminal.
  platforms += ";offscreen";
  ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);

  // QApplication keeps referring to its arguments, so they must outlive the caller's copies.
  static int qtArgc = 0;
  static std::vector<std::string> qtArguments;
  static std::vector<char*> qtArgv;
  qtArguments.assign(argv, argv + argc);
  qtArgv.clear();
  for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  qtArgc = argc;

  auto application = std::make_unique<QApplication>(qtArgc, qtArgv.data());
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    application.reset();
    if (environment.requestedPlatform.empty()) {
      ::unsetenv("QT_QPA_PLATFORM");
    } else {
      ::setenv("QT_QPA_PLATFORM", environment.requestedPlatform.c_str(), 1);
    }
    return nullptr;
  }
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

QString Shown(const std::string& bytes) {
  return QString::fromLocal8Bit(SanitizeForDisplay(bytes));
}

// What the run did not do that the user would not see otherwise: the pair file gave warnings, no
// file matched, the pair file was left out, directories could not be read. Said once the progress
// window has gone, so the run is seen to have ended first. Nothing is shown when there is nothing
// to tell.
void ShowRunNotes(const RunParameters& parameters, const PairList& pairs, bool noMatch,
                  const DiscoveryReport& report, const std::vector<std::string>& binary,
                  const std::string& workingDir) {
  QStringList notes;
  if (!pairs.warnings.empty()) {
    QString note;
    for (const PairFileWarning& warning : pairs.warnings) {
      if (!note.isEmpty()) note += QLatin1Char('\n');
      note += QString::fromLocal8Bit(PairFileWarningText(parameters.pairFile, warning));
    }
    notes << note;
  }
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
  if (notes.isEmpty()) return;
  QMessageBox box(unreadable.empty() && pairs.warnings.empty() ? QMessageBox::Information
                                                               : QMessageBox::Warning,
                  QCoreApplication::applicationName(), notes.join(QStringLiteral("\n\n")),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

}  // namespace

DesktopFrontEnd::DesktopFrontEnd(std::unique_ptr<QApplication> application)
    : m_application(std::move(application)) {}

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

AskResult DesktopFrontEnd::AskParameters(RunParameters& parameters) {
  CParamDlg dialog;
  dialog.m_strTargetDir = parameters.targetDir;
  dialog.m_strTargetFiles = parameters.targetPattern;
  dialog.m_strPairFile = parameters.pairFile;
  dialog.m_bRecurse = parameters.recurse;
  dialog.m_bKeepBackups = true;
  dialog.m_preview = [this](CParamDlg& entered) {
    RunParameters previewed;
    previewed.targetDir = entered.m_strTargetDir;
    previewed.targetPattern = entered.m_strTargetFiles;
    previewed.pairFile = entered.m_strPairFile;
    previewed.recurse = entered.m_bRecurse;
    previewed.commandLinePairs = m_commandLinePairs.size();
    return PreviewFromDialog(previewed, &entered);
  };
  if (const std::string last = LatestRunBackup(BackupHistoryRoot()); !last.empty()) {
    dialog.m_undoLast = [this](CParamDlg& shown) { UndoLastRun(&shown); };
    dialog.m_undoToolTip = QStringLiteral("Put back the files of the last run that kept backups");
  }
  if (dialog.DoModal() != res::IDOK) return AskResult::kCancel;
  m_keepBackups = dialog.m_bKeepBackups;
  parameters.targetPattern = dialog.m_strTargetFiles;
  parameters.pairFile = dialog.m_strPairFile;
  parameters.recurse = dialog.m_bRecurse;
  parameters.targetDir = dialog.m_strTargetDir;
  return AskResult::kOk;
}

namespace {

QMessageBox::StandardButton AskBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons,
                                   const QString& details = {}) {
  QMessageBox box(icon, QCoreApplication::applicationName(), text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (!details.isEmpty()) box.setDetailedText(details);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

bool DesktopFrontEnd::PreviewFromDialog(const RunParameters& parameters, QWidget* parent) {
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
  PairList pairs;
  if (!parameters.pairFile.empty() || m_commandLinePairs.empty()) {
    struct stat st;
    if (parameters.pairFile == "-" || (::stat(parameters.pairFile.c_str(), &st) == 0 &&
                                       !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      return refuse(
          QStringLiteral("The pairs come from standard input or a pipe, which can be "
                         "read only once: a preview would use them up."));
    }
    if (!FileExists(parameters.pairFile)) {
      ShowParameterMessage(parameters.pairFile);
      return false;
    }
    try {
      const FileDescriptor file(
          ::open(parameters.pairFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (file.get() < 0)
        throw FileError::FromErrno(FileOperation::kOpen, parameters.pairFile, errno);
      pairs = ReadPairs(file.get(), parameters.pairFile);
    } catch (const FileError& error) {
      return refuse(Shown(error.what()));
    }
  }
  for (std::size_t i = 0; i < m_commandLinePairs.size(); ++i) {
    pairs.Add(m_commandLinePairs.searchStrings[i], m_commandLinePairs.replaceStrings[i]);
  }
  CPreviewDlg preview(parameters, pairs, parent);
  return preview.DoModal() == res::IDOK;
}

void DesktopFrontEnd::UndoLastRun(QWidget* parent) {
  const std::string last = LatestRunBackup(BackupHistoryRoot());
  if (last.empty()) {
    AskBox(parent, QMessageBox::Information, QStringLiteral("No run has kept backups to undo."),
           QMessageBox::Ok);
    return;
  }
  std::size_t listed = 0;
  try {
    listed = ReadManifest(last).size();
  } catch (const FileError&) {
  }
  if (AskBox(parent, QMessageBox::Question,
             QStringLiteral("Put back the originals of the %1 %2 the last run with backups "
                            "replaced? Files changed since that run are left alone.")
                 .arg(listed)
                 .arg(listed == 1 ? QStringLiteral("file") : QStringLiteral("files")),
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
  AskBox(parent, leftAlone > 0 ? QMessageBox::Warning : QMessageBox::Information, text.trimmed(),
         QMessageBox::Ok, details.trimmed());
}

bool DesktopFrontEnd::PrepareRunBackup() {
  m_runBackupDir.clear();
  if (!m_keepBackups) return true;
  const std::string root = BackupHistoryRoot();
  try {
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
  RemoveRunBackupIfEmpty(m_runBackupDir);
  PruneRunBackups(BackupHistoryRoot(), kKeptRuns);
}

ExitStatus DesktopFrontEnd::PerformRun(const RunParameters& parameters, const PairList& pairs) {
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
    // The window asks for no match options: those of the command line hold.
    // The bytes of a large file, read by the window's timer while the run fills them in.
    RunProgress progress;
    CProgressDlg dialog([match = parameters.match, &progress](
                            const RunParameters& run, const PairList& runPairs,
                            RunObserver& observer, const std::atomic<bool>& stop) {
      RewriteOptions options;
      options.stop = &stop;
      options.jobs = 0;  // one file in flight per core
      RunParameters matched = run;
      matched.match = match;
      RunWithBackup(matched, runPairs, observer, options, &progress);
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
    dialog.m_strPairFile = parameters.pairFile;
    dialog.m_pairFileIdentity = parameters.pairFileIdentity;
    dialog.m_strBackupDir = parameters.backupDir.empty() ? m_runBackupDir : parameters.backupDir;
    try {
      dialog.m_strWorkingDir = CurrentDirectory();
    } catch (const FileError&) {
      // The message then names the temporary file without its directory.
    }
    dialog.m_pStopRequest = stopSignals.flag();
    dialog.DoModal();
    outcome = dialog.GetOutcome();
    fileCount = dialog.FileCount();
    discovery = dialog.Discovery();
    binary = dialog.BinaryLeftOut();
    workingDir = dialog.m_strWorkingDir;
    // Stopped from the window, it is the same as Ctrl-C.
    if (stopSignals.flag()->load()) stopStatus = stopSignals.status();
  }
  if (parameters.backupDir.empty()) TidyRunBackups();
  switch (outcome) {
    case CProgressDlg::Outcome::kCompleted:
      ShowRunNotes(parameters, pairs, fileCount == 0, discovery, binary, workingDir);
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
