#include "dialogs/ProgressDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <climits>

#include "app/FailureText.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "core/base/Path.h"
#include "core/stream/StreamReplace.h"
#include "dialogs/FromBytes.h"
#include "dialogs/ProgressRelay.h"
#include "dialogs/StaticText.h"
#include "res/Resource.h"

namespace mirevo {

namespace {

void SetStatus(StaticText* line, const std::string& bytes) {
  if (line == nullptr) return;
  const QString text = FromBytes(bytes);
  line->setText(text);
  line->setToolTip(text);
}

}  // namespace

CProgressDlg::CProgressDlg(Runner runner, QWidget* parent)
    : CDialog(res::IDD_PROGRESS, parent), m_runner(std::move(runner)), m_worker(this) {
  m_hIcon = LoadMainframeIcon();
  setWindowIcon(m_hIcon);
  m_pollTimer.setInterval(kPollMs);
  connect(&m_pollTimer, &QTimer::timeout, this, &CProgressDlg::Deliver);
  // Ctrl-C reaches the run through this poll, so it is kept short.
  m_stopPoll.setInterval(50);
  connect(&m_stopPoll, &QTimer::timeout, this, &CProgressDlg::PollStopRequest);
  m_summaryTimer.setSingleShot(true);
  // Precise: the summary stays for the time said, not up to 5 % less or more.
  m_summaryTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_summaryTimer, &QTimer::timeout, this, [this] { EndDialog(res::IDOK); });
}

CProgressDlg::~CProgressDlg() { m_worker.Join(); }

bool CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_statusString = Item<StaticText>(res::IDC_STATUS_STRING);
  m_statusFile = Item<StaticText>(res::IDC_STATUS_FILE);
  // A long path keeps its file name in view.
  if (m_statusFile != nullptr) m_statusFile->SetElideMode(Qt::ElideMiddle);
  if (m_statusString != nullptr) m_statusString->SetElideMode(Qt::ElideRight);
  BuildAddedControls();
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
  m_runParameters.match = m_match;
  m_runParameters.includePatterns = m_includePatterns;
  m_runParameters.excludePatterns = m_excludePatterns;
  m_runParameters.pairFile = m_strPairFile;
  m_runParameters.pairFileIdentity = m_pairFileIdentity;
  m_runParameters.backupDir = m_strBackupDir;
  m_runPairs = PairList{};
  const std::size_t count = std::min(m_searchStrings.size(), m_replaceStrings.size());
  for (std::size_t i = 0; i < count; ++i) m_runPairs.Add(m_searchStrings[i], m_replaceStrings[i]);

  m_running = true;
  m_told = RunTold{};
  m_pollTimer.start();
  m_worker.Start(
      [this](const std::atomic<bool>& stop) {
        ProgressRelay relay(m_told, m_toldMutex);
        if (m_runner) m_runner(m_runParameters, m_runPairs, relay, stop);
      },
      [this](const std::exception_ptr& error) {
        {
          const std::lock_guard<std::mutex> lock(m_toldMutex);
          m_told.returned = true;
          m_told.error = error;
        }
        // The end is shown at once, not at the next poll.
        Deliver();
      });
}

void CProgressDlg::Deliver() {
  if (!m_running) return;
  RunTold now;
  {
    const std::lock_guard<std::mutex> lock(m_toldMutex);
    now.discovered = m_told.discovered;
    if (now.discovered && !m_discoveryShown) now.discovery = m_told.discovery;
    now.started = m_told.started;
    now.fileCount = m_told.fileCount;
    now.pairCount = m_told.pairCount;
    now.steps = m_told.steps;
    if (now.steps != m_stepsShown) {
      now.path = m_told.path;
      now.search = m_told.search;
    }
    now.filesDone = m_told.filesDone;
    now.filesChanged = m_told.filesChanged;
    now.replacements = m_told.replacements;
    if (m_told.changedPaths.size() != m_changedPaths.size()) now.changedPaths = m_told.changedPaths;
    now.completed = m_told.completed;
    now.returned = m_told.returned;
    now.error = m_told.error;
    if (now.returned) now.binaryLeftOut = std::move(m_told.binaryLeftOut);
  }
  if (now.discovered && !m_discoveryShown) {
    m_discoveryShown = true;
    OnDiscovery(now.discovery);
  }
  if (now.started && m_fileCount < 0) OnRunStart(now.fileCount, now.pairCount);
  if (now.filesDone != m_filesDone || now.changedPaths.size() > m_changedPaths.size()) {
    if (now.changedPaths.size() > m_changedPaths.size()) m_changedPaths = now.changedPaths;
    ShowFilesDone(now.filesDone, now.filesChanged, now.replacements);
  }
  if (now.steps != m_stepsShown) {
    m_stepsShown = now.steps;
    OnRunStep(now.path, now.search);
  }
  PollFileBytes();
  if (now.returned) m_binaryLeftOut = std::move(now.binaryLeftOut);
  if (now.completed && !m_completed) {
    repaint();
    OnRunComplete();
  }
  if (now.returned) FinishRun(now.error);
}

void CProgressDlg::OnDiscovery(const DiscoveryReport& report) { m_discovery = report; }

void CProgressDlg::OnRunStart(std::size_t fileCount, std::size_t pairCount) {
  m_fileCount = static_cast<long long>(fileCount);
  m_pairTotal = pairCount;
  if (m_filesBar != nullptr) {
    // The bar counts in int; a run of more files than that moves it in steps.
    m_filesBar->setRange(0, static_cast<int>(std::min<std::size_t>(fileCount, INT_MAX)));
    m_filesBar->setValue(0);
    m_filesBar->setVisible(true);
  }
  // Every file is looked at before the first one's step: the template's placeholders give way
  // to nothing meanwhile.
  if (fileCount > 0 && pairCount > 0) {
    if (m_statusFile != nullptr) SetStatus(m_statusFile, {});
    if (m_statusString != nullptr) SetStatus(m_statusString, {});
  }
  if (m_pairCount != nullptr) {
    m_pairCount->setText(pairCount == 1 ? QStringLiteral("1 pair")
                                        : QStringLiteral("%L1 pairs").arg(pairCount));
    PlaceNameRow();
  }
}

void CProgressDlg::OnRunStep(const std::string& path, const std::string& search) {
  m_currentPath = path;
  // Named as the run names files everywhere; the tool tip has the whole path.
  SetStatus(m_statusFile, DisplayPath(path, m_strWorkingDir));
  if (m_statusFile != nullptr) m_statusFile->setToolTip(FromBytes(path));
  SetStatus(m_statusString, search);
  if (m_searchLabel != nullptr) m_searchLabel->setVisible(true);
  if (m_fileName != nullptr) {
    m_fileName->setText(FromBytes(std::string(SplitLastComponent(path).name)));
    m_fileName->setToolTip(FromBytes(path));
  }
}

void CProgressDlg::ShowFilesDone(std::uint64_t done, std::uint64_t changed,
                                 std::uint64_t replacements) {
  const bool moved = done != m_filesDone;
  m_filesDone = done;
  m_filesChanged = changed;
  m_replacements = replacements;
  if (m_filesBar != nullptr && m_filesBar->maximum() > 0) {
    const double total = m_fileCount > 0 ? static_cast<double>(m_fileCount) : 1.0;
    m_filesBar->setValue(
        static_cast<int>(m_filesBar->maximum() * std::min(1.0, static_cast<double>(done) / total)));
  }
  if (moved) SetFileBytes(0, 0);
}

void CProgressDlg::OnRunComplete() {
  m_completed = true;
  m_outcome = Outcome::kCompleted;
  // Nothing found (a box follows) or a run that never said what it found: nothing to sum up.
  if (m_fileCount <= 0 || m_summaryMs <= 0) {
    EndDialog(res::IDOK);
    return;
  }
  SetHeadline(QStringLiteral("Done."));
  SetFileBytes(0, 0);
  if (m_filesBar != nullptr) m_filesBar->setValue(m_filesBar->maximum());
  if (m_fileName != nullptr) m_fileName->hide();
  if (m_pairCount != nullptr) m_pairCount->hide();
  if (m_summary != nullptr) {
    m_summary->setText(FromBytes(
        DoneText(static_cast<std::uint64_t>(m_fileCount), m_filesChanged, m_replacements)));
    // One line across the window where it fits; otherwise wrapped beside the button.
    const QRect line = MapDialogRect(BaseUnits(), 5, 61, 175, 9);
    const QRect block = MapDialogRect(BaseUnits(), 5, 61, 122, 27);
    const bool fits = m_summary->fontMetrics().horizontalAdvance(m_summary->text()) <= line.width();
    const int lineHeight = std::max(line.height(), m_summary->fontMetrics().height());
    m_summary->setGeometry(fits ? QRect(line.topLeft(), QSize(line.width(), lineHeight)) : block);
    m_summary->show();
  }
  if (m_stopButton != nullptr) {
    m_stopButton->setText(QStringLiteral("Close"));
    m_stopButton->setEnabled(true);
    m_stopButton->setFocus(Qt::OtherFocusReason);
  }
  m_summaryTimer.start(m_summaryMs);
}

void CProgressDlg::SetFileBytes(std::uint64_t done, std::uint64_t size) {
  if (m_bytesBar == nullptr) return;
  if (size == 0 || !m_running) {
    m_bytesBar->hide();
    return;
  }
  // In thousandths: the bar counts in int and a file may be larger.
  const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(size));
  m_bytesBar->setValue(static_cast<int>(part * 1000.0));
  m_bytesBar->show();
}

void CProgressDlg::PollFileBytes() {
  if (!m_fileBytesSource || !m_running) return;
  const FileBytes bytes = m_fileBytesSource();
  SetFileBytes(bytes.done, bytes.size);
}

void CProgressDlg::BuildAddedControls() {
  if (m_filesBar != nullptr) return;
  const DialogBaseUnits units = BaseUnits();
  const auto place = [&](QWidget* widget, int x, int y, int cx, int cy) {
    widget->setFont(font());
    widget->setGeometry(MapDialogRect(units, x, y, cx, cy));
  };
  // Under the headline: the files done of all ("2 of 4").
  m_filesBar = new QProgressBar(this);
  m_filesBar->setObjectName(QStringLiteral("filesBar"));
  m_filesBar->setRange(0, 0);
  m_filesBar->setValue(0);
  m_filesBar->setFormat(QStringLiteral("%v of %m"));
  m_filesBar->setTextVisible(true);
  m_filesBar->setAlignment(Qt::AlignCenter);
  m_filesBar->setAccessibleName(QStringLiteral("Files done"));
  place(m_filesBar, 5, 20, 175, 11);
  // Until the run has said how many files it found, the bar shows nothing rather than "0 of 0".
  m_filesBar->setVisible(false);

  // Before the search string, what it is: a bare "OLD" or "10.0." says nothing by itself.
  if (m_statusString != nullptr) {
    m_searchLabel = new StaticText(this);
    m_searchLabel->setObjectName(QStringLiteral("searchLabel"));
    m_searchLabel->setFont(font());
    m_searchLabel->setText(QStringLiteral("Search string:"));
    const QRect line = m_statusString->geometry();
    const int labelWidth = m_searchLabel->fontMetrics().horizontalAdvance(m_searchLabel->text());
    const int gap = MapDialogRect(units, 0, 0, 3, 0).width();
    m_searchLabel->setGeometry(line.x(), line.y(), labelWidth, line.height());
    m_statusString->setGeometry(line.x() + labelWidth + gap, line.y(),
                                std::max(0, line.width() - labelWidth - gap), line.height());
    m_searchLabel->setVisible(false);
  }

  // Under the search string: the file's name and the number of pairs.
  m_fileName = new StaticText(this);
  m_fileName->setObjectName(QStringLiteral("fileName"));
  m_fileName->SetElideMode(Qt::ElideMiddle);
  place(m_fileName, 5, 61, 130, 9);
  m_pairCount = new StaticText(this);
  m_pairCount->setObjectName(QStringLiteral("pairCount"));
  m_pairCount->setAlignment(Qt::AlignRight | Qt::AlignTop);
  place(m_pairCount, 135, 61, 45, 9);

  // The summary of a completed run takes the name row and the bytes bar's place.
  m_summary = new StaticText(this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setWordWrap(true);
  place(m_summary, 5, 61, 122, 27);
  m_summary->hide();

  m_bytesBar = new QProgressBar(this);
  m_bytesBar->setObjectName(QStringLiteral("bytesBar"));
  m_bytesBar->setRange(0, 1000);
  m_bytesBar->setTextVisible(true);
  m_bytesBar->setAccessibleName(QStringLiteral("Bytes of this file done"));
  place(m_bytesBar, 5, 76, 120, 10);
  m_bytesBar->hide();

  // Beside Esc and the close box. Not a default button: Enter must not stop a run.
  m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
  m_stopButton->setObjectName(QStringLiteral("stopButton"));
  m_stopButton->setAutoDefault(false);
  m_stopButton->setDefault(false);
  m_stopButton->setFocusPolicy(Qt::StrongFocus);
  m_stopButton->setToolTip(
      QStringLiteral("Stop the run (Esc): the files done so far keep their "
                     "new content, the file in progress its old one."));
  place(m_stopButton, 130, 74, 50, 14);
  connect(m_stopButton, &QPushButton::clicked, this, [this] {
    if (m_running) {
      StopRun();
    } else if (ShowingSummary()) {
      EndDialog(res::IDOK);
    } else {
      OnCancel();
    }
  });
  // Never cut: a font wider than the template's gets a wider button, growing to the left.
  const int needed = m_stopButton->sizeHint().width();
  if (needed > m_stopButton->width()) {
    const QRect rect = m_stopButton->geometry();
    m_stopButton->setGeometry(rect.right() + 1 - needed, rect.y(), needed, rect.height());
  }
  PlaceNameRow();
}

void CProgressDlg::PlaceNameRow() {
  if (m_fileName == nullptr || m_pairCount == nullptr) return;
  const QRect row = MapDialogRect(BaseUnits(), 5, 61, 175, 9);
  const int height = std::max(row.height(), m_fileName->fontMetrics().height());
  const int gap = MapDialogRect(BaseUnits(), 0, 0, 4, 0).width();
  const int countWidth =
      std::min(row.width() / 2, m_pairCount->fontMetrics().horizontalAdvance(m_pairCount->text()));
  m_pairCount->setGeometry(row.right() + 1 - countWidth, row.y(), countWidth, height);
  m_fileName->setGeometry(row.x(), row.y(), std::max(0, row.width() - countWidth - gap), height);
}

void CProgressDlg::FinishRun(const std::exception_ptr& error) {
  m_pollTimer.stop();
  m_worker.Join();
  m_running = false;
  SetFileBytes(0, 0);
  if (!error) {
    if (m_completed) return;
    if (!m_stopping) {
      m_outcome = Outcome::kUnfinished;
      return;
    }
    m_outcome = Outcome::kInterrupted;
    if (m_stoppedHere) ReportStop();
    EndDialog(res::IDCANCEL);
    return;
  }
  repaint();
  try {
    std::rethrow_exception(error);
  } catch (const RunInterrupted&) {
    m_outcome = Outcome::kInterrupted;
    if (m_stoppedHere) ReportStop();
    EndDialog(res::IDCANCEL);
    return;
  } catch (...) {
  }
  m_outcome = Outcome::kFailed;
  // The window must not go on saying it works once the run is over.
  SetHeadline(QStringLiteral("The run stopped."));
  if (m_stopButton != nullptr) {
    m_stopButton->setText(QStringLiteral("Close"));
    m_stopButton->setEnabled(true);
  }
  ReportFailure(error);
  // A stop asked for before or while the box was up ends the window now, as does the way back
  // to the dialog.
  if (m_stopping || m_backChosen) {
    EndDialog(res::IDCANCEL);
    return;
  }
  PollStopRequest();
}

void CProgressDlg::PollStopRequest() {
  if (m_pStopRequest == nullptr || !m_pStopRequest->load()) return;
  if (m_running) {
    StopRun(false);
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

void CProgressDlg::StopRun(bool here) {
  if (!m_running || m_stopping) return;
  m_stopping = true;
  m_stoppedHere = here;
  m_worker.RequestStop();
  SetHeadline(QStringLiteral("Stopping... please wait."));
  if (m_stopButton != nullptr) m_stopButton->setEnabled(false);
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
  if (ShowingSummary()) {
    EndDialog(res::IDOK);
    return;
  }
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

void CProgressDlg::mousePressEvent(QMouseEvent* event) {
  if (ShowingSummary()) {
    EndDialog(res::IDOK);
    return;
  }
  CDialog::mousePressEvent(event);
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
