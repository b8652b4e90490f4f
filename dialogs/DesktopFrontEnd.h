// The desktop front end on Qt Widgets: the usage and parameter dialogs, the message boxes of the
// start-up flow and the progress window that performs the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/FrontEnd.h"

class QApplication;
class QWidget;

namespace mirevo {

// Returns the desktop front end when a display is set (DISPLAY or WAYLAND_DISPLAY) and can be
// opened; otherwise nullptr, and Qt is not started. Creates the QApplication.
std::unique_ptr<FrontEnd> MakeDesktopFrontEnd(int& argc, char** argv);

class DesktopFrontEnd : public FrontEnd {
 public:
  // Works with the QApplication that exists; owns `application` when one is given.
  explicit DesktopFrontEnd(std::unique_ptr<QApplication> application = nullptr);
  ~DesktopFrontEnd() override;

  void ShowUsage() override;
  void ShowParameterMessage(const std::string& pairFile) override;
  void ShowRefusal(const std::string& message) override;
  AskResult AskParameters(RunParameters& parameters, PairList& givenPairs) override;
  // Keeps the warnings for the question that follows; a window shows them there.
  void ShowPairFileWarnings(const RunParameters& parameters,
                            const std::vector<PairFileWarning>& warnings) override;
  // Lists the warnings kept and asks whether to run anyway, before anything is written; Enter
  // declines. Not asked where the user chose to run from a preview that listed the same warnings.
  bool ConfirmWarnedRun(const std::string& warned) override;
  ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) override;
  bool BackToParameters() override;

  // The backup directory of the run being performed (as --backup=DIR names it), empty when the
  // run keeps no backups. Set before the progress window opens.
  const std::string& RunBackupDir() const { return m_runBackupDir; }

 private:
  // The parameter dialog's Preview: checks and loads what was entered (`givenPairs` after the pair
  // file's) and shows the preview; true when the user chose to run from it.
  bool PreviewFromDialog(const RunParameters& parameters, const PairList& givenPairs,
                         QWidget* parent);
  // The parameter dialog's "Undo last run": the newest run that kept backups, taken back.
  void UndoLastRun(QWidget* parent);
  // With "Keep backups": a new directory for this run's originals in m_runBackupDir. False when
  // the user chose not to run after it could not be made.
  bool PrepareRunBackup();
  // After the run: an empty backup directory removed, older runs pruned.
  void TidyRunBackups();

  std::unique_ptr<QApplication> m_application;
  bool m_keepBackups = false;  // set by the parameter dialog only
  // The warnings of the preview the user chose to run from.
  std::vector<PairFileWarning> m_warningsSeen;
  // The pair files' warnings of the run about to start, and the pair file they name.
  std::vector<PairFileWarning> m_warnings;
  std::string m_warnedPairFile;
  std::string m_runBackupDir;
  // The box after the run offered the dialog again, and the user took it.
  bool m_backToParameters = false;
};

}  // namespace mirevo
