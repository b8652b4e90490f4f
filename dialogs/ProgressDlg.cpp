#include "dialogs/ProgressDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <new>
#include <system_error>

#include "app/FailureText.h"
#include "app/Sanitize.h"
#include "core/base/FileError.h"
#include "core/stream/StreamReplace.h"
#include "dialogs/StaticText.h"
#include "res/Resource.h"

namespace mirevo {

namespace {

QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void SetStatus(StaticText* line, const std::string& bytes) {
  if (line == nullptr) return;
  const QString text = FromBytes(bytes);
  line->setText(text);
  line->setToolTip(text);
}

// What the user can do about a failure of this kind; empty when there is nothing to add.
QString HintFor(FileErrorCause cause) {
  switch (cause) {
    case FileErrorCause::kNotFound:
      return QStringLiteral(
          "The file or a directory on its path was removed or renamed while "
          "mirevo was running.");
    case FileErrorCause::kAccessDenied:
      return QStringLiteral(
          "Check that you may write the file, the directory it is in and the "
          "working directory, where the temporary file is made.");
    case FileErrorCause::kSharingViolation:
      return QStringLiteral(
          "Another program (or another mirevo) is using the file. Close it "
          "before you run mirevo on it again.");
    case FileErrorCause::kDiskFull:
      return QStringLiteral(
          "The disk or your quota is full. Free some space before you run "
          "mirevo on the remaining files.");
    case FileErrorCause::kNotRegularFile:
      return QStringLiteral(
          "Only regular files can be rewritten; choose a target pattern that "
          "leaves this one out.");
    case FileErrorCause::kOther:
      break;
  }
  return {};
}

int FrameInterval() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double rate = screen != nullptr ? screen->refreshRate() : 60.0;
  return std::clamp(static_cast<int>(1000.0 / (rate > 1.0 ? rate : 60.0)), 4, 100);
}

}  // namespace

// Stands in for the window on the worker thread: every call becomes an event in the queue.
class CProgressDlg::Relay final : public RunObserver {
 public:
  explicit Relay(CProgressDlg& window) : m_window(window) {}
  void OnDiscovery(const DiscoveryReport& report) override {
    RunEvent event;
    event.kind = RunEvent::Kind::kDiscovery;
    event.discovery = report;
    m_window.Post(std::move(event));
  }
  void OnRunStart(std::size_t fileCount, std::size_t /*pairCount*/) override {
    RunEvent event;
    event.kind = RunEvent::Kind::kStart;
    event.fileCount = fileCount;
    m_window.Post(std::move(event));
  }
  void OnRunStep(const std::string& path, const std::string& search) override {
    RunEvent event;
    event.path = path;
    event.search = search;
    m_window.Post(std::move(event));
  }
  void OnRunComplete() override {
    RunEvent event;
    event.kind = RunEvent::Kind::kComplete;
    m_window.Post(std::move(event));
  }

 private:
  CProgressDlg& m_window;
};

CProgressDlg::CProgressDlg(Runner runner, QWidget* parent)
    : CDialog(res::IDD_PROGRESS, parent), m_runner(std::move(runner)) {
  m_hIcon = LoadMainframeIcon();
  setWindowIcon(m_hIcon);
  m_frameTimer.setInterval(FrameInterval());
  connect(&m_frameTimer, &QTimer::timeout, this, &CProgressDlg::Deliver);
  // Ctrl-C reaches the run through this poll, so it is kept short.
  m_stopPoll.setInterval(50);
  connect(&m_stopPoll, &QTimer::timeout, this, &CProgressDlg::PollStopRequest);
}

CProgressDlg::~CProgressDlg() {
  if (m_worker.joinable()) m_worker.join();
}

bool CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_statusString = Item<StaticText>(res::IDC_STATUS_STRING);
  m_statusFile = Item<StaticText>(res::IDC_STATUS_FILE);
  // A long path keeps its file name in view.
  if (m_statusFile != nullptr) m_statusFile->SetElideMode(Qt::ElideMiddle);
  if (m_statusString != nullptr) m_statusString->SetElideMode(Qt::ElideRight);
  CenterWindow();
  SetTimer(kStartTimerId, kStartDelayMs);
  if (m_pStopRequest != nullptr) m_stopPoll.start();
  return true;
}

void CProgressDlg::OnTimer(int /*id*/) {
  KillTimer(kStartTimerId);
  // The run must not begin before the window is on the screen.
  if (!m_painted) {
    m_startWhenPainted = true;
    return;
  }
  StartRun();
}

void CProgressDlg::paintEvent(QPaintEvent* event) {
  CDialog::paintEvent(event);
  m_painted = true;
  if (m_startWhenPainted) {
    m_startWhenPainted = false;
    // Queued, so the frame just painted reaches the screen first.
    QMetaObject::invokeMethod(this, &CProgressDlg::StartRun, Qt::QueuedConnection);
  }
}

void CProgressDlg::StartRun() {
  if (m_running || m_outcome != Outcome::kNotStarted || !isVisible()) return;
  m_runParameters = RunParameters{};
  m_runParameters.targetDir = m_strTargetDir;
  m_runParameters.targetPattern = m_strTargetFiles;
  m_runParameters.recurse = m_bRecurse;
  m_runParameters.pairFile = m_strPairFile;
  m_runParameters.pairFileIdentity = m_pairFileIdentity;
  m_runPairs = PairList{};
  const std::size_t count = std::min(m_searchStrings.size(), m_replaceStrings.size());
  for (std::size_t i = 0; i < count; ++i) m_runPairs.Add(m_searchStrings[i], m_replaceStrings[i]);

  m_running = true;
  m_frameTimer.start();
  try {
    m_worker = std::thread(&CProgressDlg::RunOnWorker, this);
  } catch (const std::system_error&) {
    // No thread to be had: run here; the window then catches up when the run is over.
    RunOnWorker();
  }
}

void CProgressDlg::RunOnWorker() {
  RunEvent last;
  last.kind = RunEvent::Kind::kReturned;
  try {
    Relay relay(*this);
    if (m_runner) m_runner(m_runParameters, m_runPairs, relay, m_stopRun);
  } catch (...) {
    last.kind = RunEvent::Kind::kFailed;
    last.error = std::current_exception();
  }
  Post(std::move(last));
  QMetaObject::invokeMethod(this, &CProgressDlg::Deliver, Qt::QueuedConnection);
}

void CProgressDlg::Post(RunEvent event) {
  const std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.push_back(std::move(event));
}

void CProgressDlg::Deliver() {
  std::deque<RunEvent> events;
  {
    const std::lock_guard<std::mutex> lock(m_queueMutex);
    events.swap(m_queue);
  }
  for (RunEvent& event : events) {
    switch (event.kind) {
      case RunEvent::Kind::kDiscovery:
        OnDiscovery(event.discovery);
        break;
      case RunEvent::Kind::kStart:
        OnRunStart(event.fileCount, 0);
        break;
      case RunEvent::Kind::kStep:
        OnRunStep(event.path, event.search);
        break;
      case RunEvent::Kind::kComplete:
        repaint();
        OnRunComplete();
        break;
      case RunEvent::Kind::kReturned:
        FinishRun(nullptr);
        break;
      case RunEvent::Kind::kFailed:
        FinishRun(event.error);
        break;
    }
  }
}

void CProgressDlg::OnDiscovery(const DiscoveryReport& report) { m_discovery = report; }

void CProgressDlg::OnRunStart(std::size_t fileCount, std::size_t /*pairCount*/) {
  m_fileCount = static_cast<long long>(fileCount);
}

void CProgressDlg::OnRunStep(const std::string& path, const std::string& search) {
  m_currentPath = path;
  SetStatus(m_statusFile, path);
  SetStatus(m_statusString, search);
}

void CProgressDlg::OnRunComplete() {
  m_completed = true;
  m_outcome = Outcome::kCompleted;
  EndDialog(res::IDOK);
}

void CProgressDlg::FinishRun(const std::exception_ptr& error) {
  m_frameTimer.stop();
  if (m_worker.joinable()) m_worker.join();
  m_running = false;
  if (!error) {
    if (m_completed) return;
    if (!m_stopping) {
      m_outcome = Outcome::kUnfinished;
      return;
    }
    m_outcome = Outcome::kInterrupted;
    EndDialog(res::IDCANCEL);
    return;
  }
  repaint();
  try {
    std::rethrow_exception(error);
  } catch (const RunInterrupted&) {
    m_outcome = Outcome::kInterrupted;
    EndDialog(res::IDCANCEL);
    return;
  } catch (...) {
  }
  m_outcome = Outcome::kFailed;
  // The window must not go on saying it works once the run is over.
  SetHeadline(QStringLiteral("The run stopped."));
  ReportFailure(error);
  // A stop asked for before or while the box was up ends the window now.
  if (m_stopping) {
    EndDialog(res::IDCANCEL);
    return;
  }
  PollStopRequest();
}

void CProgressDlg::ReportFailure(const std::exception_ptr& error) {
  QMessageBox box(this);
  m_box = &box;
  box.setWindowTitle(QCoreApplication::applicationName());
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setIcon(QMessageBox::Critical);
  try {
    std::rethrow_exception(error);
  } catch (const RunBlocked& blocked) {
    box.setText(FromBytes(DescribeBlocked(blocked)));
  } catch (const FileError& fileError) {
    box.setText(FromBytes(DescribeFailure(fileError, m_currentPath, m_strWorkingDir)));
    box.setInformativeText(HintFor(fileError.cause()));
  } catch (const std::bad_alloc&) {
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("Out of memory."));
    if (!m_currentPath.empty()) {
      box.setInformativeText(
          QStringLiteral("The run stopped at '%1'. Files before it were rewritten with every "
                         "pair; files after it were not touched.")
              .arg(FromBytes(SanitizeForDisplay(m_currentPath))));
    }
  } catch (const std::exception& other) {
    box.setText(QStringLiteral("The run stopped: %1").arg(FromBytes(other.what())));
  } catch (...) {
    box.setText(QStringLiteral("The run stopped on an unexpected error."));
  }
  box.exec();
}

void CProgressDlg::PollStopRequest() {
  if (m_pStopRequest == nullptr || !m_pStopRequest->load()) return;
  if (m_running) {
    StopRun();
    return;
  }
  m_stopPoll.stop();
  KillTimer(kStartTimerId);
  m_startWhenPainted = false;
  if (m_box) m_box->done(QMessageBox::Ok);
  // A failure already reported keeps its status.
  if (m_outcome == Outcome::kNotStarted) m_outcome = Outcome::kInterrupted;
  EndDialog(res::IDCANCEL);
}

void CProgressDlg::StopRun() {
  if (!m_running || m_stopping) return;
  m_stopping = true;
  m_stopRun = true;
  SetHeadline(QStringLiteral("Stopping... please wait."));
}

void CProgressDlg::SetHeadline(const QString& text) {
  auto* headline = Item<StaticText>(res::IDC_STATIC);
  if (headline == nullptr) return;
  headline->setText(text);
  // As wide as the dialog allows, since the fixed text's rectangle was sized for its own words.
  const int margin = m_statusFile != nullptr ? m_statusFile->x() : 0;
  headline->resize(std::max(headline->width(), width() - headline->x() - margin),
                   headline->height());
}

void CProgressDlg::OnOK() {
  // Enter only closes a window whose run is over; before the start it would skip the run.
  if (!m_running && m_outcome != Outcome::kNotStarted) CDialog::OnOK();
}

void CProgressDlg::OnCancel() {
  if (m_running) {
    StopRun();
    return;
  }
  // Closed before the start, the run is stopped before its first file, as Ctrl-C would.
  if (m_outcome == Outcome::kNotStarted) m_outcome = Outcome::kInterrupted;
  CDialog::OnCancel();
}

void CProgressDlg::keyPressEvent(QKeyEvent* event) {
  if (m_running) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) StopRun();
    event->accept();
    return;
  }
  // The window has no buttons, so Enter is OK here rather than a default button's click.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      OnOK();
      return;
    }
  }
  CDialog::keyPressEvent(event);
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
  if (m_running) {
    // The window goes once the file being rewritten is whole again.
    event->ignore();
    StopRun();
    return;
  }
  CDialog::closeEvent(event);
}

}  // namespace mirevo
