// The progress window. It starts the run from a one-shot timer once it has been shown and
// painted, shows the file and the search string of every rewrite, and closes itself when the run
// completes. A failure leaves it open behind a message box until the user closes it.
//
// The run works on a worker thread so that the window stays responsive during a long rewrite;
// its RunObserver calls reach the window in order on the window's thread, batched at most once a
// display frame. While the run works, Esc and the close box ask it to stop as Ctrl-C does; the
// window closes once the run has stopped, so no file is left half-rewritten.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/RunParameters.h"
#include "core/run/RunReplacement.h"
#include "core/setup/PairFile.h"
#include "dialogs/Dialog.h"

class QMessageBox;

namespace mirevo {

class StaticText;

class CProgressDlg : public CDialog, public RunObserver {
  Q_OBJECT

 public:
  // Performs the run, reporting to `observer` and stopping (RunInterrupted) once `stop` is set;
  // whatever else it throws ends the run as a failure. Called on a worker thread.
  using Runner = std::function<void(const RunParameters&, const PairList&, RunObserver&,
                                    const std::atomic<bool>& stop)>;

  static constexpr int kStartTimerId = 2525;
  static constexpr int kStartDelayMs = 200;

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
  // The pair file, so the run leaves it out of the targets.
  std::string m_strPairFile;
  std::optional<RunParameters::FileIdentity> m_pairFileIdentity;
  StaticText* m_statusString = nullptr;
  StaticText* m_statusFile = nullptr;
  QIcon m_hIcon;

  // Where the temporary file lies, for the failure message.
  std::string m_strWorkingDir;
  // Polled while the window is open (a signal handler's flag): once true, the run is asked to
  // stop and the window ends with IDCANCEL as soon as it has.
  const std::atomic<bool>* m_pStopRequest = nullptr;

  Outcome GetOutcome() const { return m_outcome; }
  // The number of files the run found, once it has told; -1 before.
  long long FileCount() const { return m_fileCount; }
  // What the run's search left out (the pair file, unreadable directories), once it has told.
  const DiscoveryReport& Discovery() const { return m_discovery; }

  void OnDiscovery(const DiscoveryReport& report) override;
  void OnRunStart(std::size_t fileCount, std::size_t pairCount) override;
  // On the window's thread, in the run's order. Sets the file line, then the search-string line.
  void OnRunStep(const std::string& path, const std::string& search) override;
  // Ends the window with IDOK.
  void OnRunComplete() override;

 protected:
  bool OnInitDialog() override;
  void OnTimer(int id) override;
  void OnOK() override;
  void OnCancel() override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct RunEvent {
    enum class Kind { kDiscovery, kStart, kStep, kComplete, kReturned, kFailed };
    Kind kind = Kind::kStep;
    std::string path;
    std::string search;
    std::exception_ptr error;
    std::size_t fileCount = 0;
    DiscoveryReport discovery;
  };
  class Relay;

  void StartRun();
  void RunOnWorker();
  void Post(RunEvent event);
  void Deliver();
  void FinishRun(const std::exception_ptr& error);
  void ReportFailure(const std::exception_ptr& error);
  void PollStopRequest();
  // Asks a working run to stop; the window ends when it has.
  void StopRun();
  void SetHeadline(const QString& text);
  bool Running() const { return m_running; }

  Runner m_runner;
  // Read by the worker only while the run works.
  RunParameters m_runParameters;
  PairList m_runPairs;
  std::atomic<bool> m_stopRun{false};
  std::thread m_worker;
  std::mutex m_queueMutex;
  std::deque<RunEvent> m_queue;
  QTimer m_frameTimer;
  QTimer m_stopPoll;
  QPointer<QMessageBox> m_box;
  bool m_painted = false;
  bool m_startWhenPainted = false;
  bool m_running = false;
  bool m_completed = false;
  bool m_stopping = false;
  long long m_fileCount = -1;
  DiscoveryReport m_discovery;
  Outcome m_outcome = Outcome::kNotStarted;
  std::string m_currentPath;
};

}  // namespace mirevo
