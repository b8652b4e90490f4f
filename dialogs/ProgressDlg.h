// The progress window. It starts the run from a one-shot timer once it has been shown and
// painted, shows the file and the search string of every rewrite, a bar of the files done, the
// file's name and the number of pairs, and a Stop button. When the run completes it says what was
// done for a few seconds and closes itself (a key or a click closes it at once). A failure leaves
// it open behind a message box until the user closes it; the box says how many files were already
// changed and, where the run kept backups, offers to put them back.
//
// The run works on a worker thread (RunWorker) so that the window stays responsive during a long
// rewrite; what its RunObserver calls say is noted in a record (ProgressRelay) that the window
// reads every kPollMs (and once more at the run's end), so the window shows the latest file, not
// one event per file. The boxes after a stop or a failure, with the undo, are in ProgressBoxes.cpp.
// While the run works, Esc and the close box ask it to stop as Ctrl-C does; once the run has
// stopped (so no file is left half-rewritten) a box says how many files were changed and which,
// offers to put them back where the run kept backups, and the window closes after it. A stop
// through the stop request (a signal) closes the window without a box.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/RunParameters.h"
#include "core/run/RunReplacement.h"
#include "core/setup/PairFile.h"
#include "dialogs/Dialog.h"
#include "dialogs/ProgressRelay.h"
#include "dialogs/RunWorker.h"

class QAbstractButton;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace mirevo {

class StaticText;

class CProgressDlg : public CDialog {
  Q_OBJECT

 public:
  // Performs the run, reporting to `observer` and stopping (RunInterrupted) once `stop` is set;
  // whatever else it throws ends the run as a failure. Called on a worker thread.
  using Runner = std::function<void(const RunParameters&, const PairList&, RunObserver&,
                                    const std::atomic<bool>& stop)>;

  // How far the rewrite of the current file has come, in bytes, and the file's size; size 0 when
  // no file is being rewritten. Polled on the window's thread, so it must only read atomics.
  struct FileBytes {
    std::uint64_t done = 0;
    std::uint64_t size = 0;
  };
  using FileBytesSource = std::function<FileBytes()>;

  static constexpr int kStartTimerId = 2525;
  static constexpr int kStartDelayMs = 200;
  // How long the summary of a completed run stays before the window closes by itself.
  static constexpr int kSummaryMs = 5000;
  // How often the window reads how far the run has come.
  static constexpr int kPollMs = 50;

  enum class Outcome {
    kNotStarted,   // closed before the run began
    kCompleted,    // the run completed (also when it found nothing to rewrite)
    kFailed,       // a failure stopped the run and was reported
    kInterrupted,  // stopped from the window or through the stop request
    kUnfinished,   // the runner returned without completing
  };

  explicit CProgressDlg(Runner runner, QWidget* parent = nullptr);
  ~CProgressDlg() override;

  std::string m_strTargetFiles;
  std::vector<std::string> m_searchStrings;
  std::vector<std::string> m_replaceStrings;
  bool m_bRecurse = false;
  std::string m_strTargetDir;
  // How the search strings match (-i, -w) and which names beside the pattern are taken or left
  // out (--include, --exclude).
  MatchOptions m_match;
  std::vector<std::string> m_includePatterns;
  std::vector<std::string> m_excludePatterns;
  // The pair file, so the run leaves it out of the targets.
  std::string m_strPairFile;
  std::optional<RunParameters::FileIdentity> m_pairFileIdentity;
  StaticText* m_statusString = nullptr;
  StaticText* m_statusFile = nullptr;
  QIcon m_hIcon;

  // Where the temporary file lies, for the failure message.
  std::string m_strWorkingDir;
  // Where the run keeps the originals of the files it replaces (empty: it keeps none); after a
  // failure the box offers to put them back from there.
  std::string m_strBackupDir;
  // The bytes of the file in progress, polled every kPollMs while the run works; unset,
  // the bytes bar stays hidden.
  FileBytesSource m_fileBytesSource;
  // How long the summary stays; tests shorten it.
  int m_summaryMs = kSummaryMs;
  // Polled while the window is open (a signal handler's flag): once true, the run is asked to
  // stop and the window ends with IDCANCEL as soon as it has.
  const std::atomic<bool>* m_pStopRequest = nullptr;
  // The box of a refused run offers the parameter dialog again; BackChosen() tells whether the
  // user took it.
  bool m_bOfferBack = false;
  bool BackChosen() const { return m_backChosen; }

  Outcome GetOutcome() const { return m_outcome; }
  // Files the run has finished, and of them those whose content changed; replacements made.
  std::uint64_t FilesDone() const { return m_filesDone; }
  std::uint64_t FilesChanged() const { return m_filesChanged; }
  std::uint64_t Replacements() const { return m_replacements; }
  // The number of files the run found, once it has told; -1 before.
  long long FileCount() const { return m_fileCount; }
  // What the run's search left out (the pair file, unreadable directories), once it has told.
  const DiscoveryReport& Discovery() const { return m_discovery; }
  // The files the run left out for looking binary, in its order.
  const std::vector<std::string>& BinaryLeftOut() const { return m_binaryLeftOut; }
  // Whether the user undid the run from the window, and whether every file then held its
  // original again.
  bool Undone() const { return m_undone; }
  bool EveryFileBack() const { return m_everyFileBack; }

  // What the run told, as the window reads it, on the window's thread: what its search left out,
  // how many files and pairs it takes, and the latest step (the file line, then the search-string
  // line, and the file's name); each step the window reads, not every step the run made.
  virtual void OnDiscovery(const DiscoveryReport& report);
  virtual void OnRunStart(std::size_t fileCount, std::size_t pairCount);
  virtual void OnRunStep(const std::string& path, const std::string& search);
  // Shows what was done and ends the window with IDOK after m_summaryMs, or at once when the run
  // found no file (a box then says so) or never said how many it found.
  virtual void OnRunComplete();

  // The bar of the bytes within the file in progress: shown while `size` is not 0, hidden again
  // with size 0. Called from the m_fileBytesSource poll.
  void SetFileBytes(std::uint64_t done, std::uint64_t size);

  // The controls added to the template's, built in OnInitDialog.
  QProgressBar* m_filesBar = nullptr;
  StaticText* m_fileName = nullptr;
  StaticText* m_pairCount = nullptr;
  StaticText* m_summary = nullptr;
  // "Search string:" before the search string, shown from the first step on.
  StaticText* m_searchLabel = nullptr;
  QProgressBar* m_bytesBar = nullptr;
  QPushButton* m_stopButton = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnTimer(int id) override;
  void OnOK() override;
  void OnCancel() override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void StartRun();
  // Reads the record and shows what changed since the last read.
  void Deliver();
  // Moves the files bar on and takes the counts of what the files' rewrites did.
  void ShowFilesDone(std::uint64_t done, std::uint64_t changed, std::uint64_t replacements);
  void FinishRun(const std::exception_ptr& error);
  // A box of this window's: its title, plain selectable text, Ok, Ctrl+C copying it all.
  void PrepareBox(QMessageBox& box);
  void ReportFailure(const std::exception_ptr& error);
  void PollStopRequest();
  // Asks a working run to stop; the window ends when it has. `here`: asked in this window.
  void StopRun(bool here = true);
  void SetHeadline(const QString& text);
  bool Running() const { return m_running; }
  void BuildAddedControls();
  // Puts the pair count at the right of its row, as wide as its text, and the file name before it.
  void PlaceNameRow();
  void PollFileBytes();
  // The summary is up: any key or click ends the window now.
  bool ShowingSummary() const { return m_summaryTimer.isActive(); }
  // After a failure or a stop with backups: puts the originals back and says what was done.
  void OfferUndo();
  // After a stop asked for in the window: which files were changed, and the undo where the run
  // kept backups.
  void ReportStop();
  // The files changed so far, each on a line of its own after a line feed (the first ten, then
  // how many more), named as messages name them.
  QString ChangedList() const;

  Runner m_runner;
  // Read by the worker only while the run works.
  RunParameters m_runParameters;
  PairList m_runPairs;
  std::mutex m_toldMutex;
  RunTold m_told;
  // Declared after what the run reads, so that it is joined before those go.
  RunWorker m_worker;
  std::uint64_t m_stepsShown = 0;
  bool m_discoveryShown = false;
  QTimer m_pollTimer;
  QTimer m_stopPoll;
  QTimer m_summaryTimer;
  QPointer<QMessageBox> m_box;
  bool m_painted = false;
  bool m_startWhenPainted = false;
  bool m_running = false;
  bool m_completed = false;
  bool m_stopping = false;
  bool m_stoppedHere = false;
  bool m_undone = false;
  bool m_everyFileBack = false;
  bool m_backChosen = false;  // the stop came from this window's input, not the stop request
  long long m_fileCount = -1;
  std::size_t m_pairTotal = 0;
  std::uint64_t m_filesDone = 0;
  std::uint64_t m_filesChanged = 0;
  std::uint64_t m_replacements = 0;
  DiscoveryReport m_discovery;
  std::vector<std::string> m_binaryLeftOut;
  Outcome m_outcome = Outcome::kNotStarted;
  std::string m_currentPath;
  // The first files the run changed, as it named them.
  std::vector<std::string> m_changedPaths;
};

}  // namespace mirevo
