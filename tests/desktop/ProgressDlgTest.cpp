// The progress window: the start after the first paint, the status lines of every step, the
// close on completion, input ignored while the run works, and the failure path.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <new>
#include <utility>
#include <vector>

#include "app/BackedUpRun.h"
#include "core/backup/Backup.h"
#include "core/base/FileError.h"
#include "core/base/RunInterrupted.h"
#include "core/run/RunReplacement.h"
#include "core/stream/StreamReplace.h"
#include "dialogs/ProgressDlg.h"
#include "dialogs/StaticText.h"
#include "res/Resource.h"
#include "tests/desktop/ModalHelper.h"
#include "tests/desktop/ScopedFont.h"

using namespace mirevo;
using namespace mirevo::res;

namespace {

using Lines = std::vector<std::pair<QString, QString>>;

// Records what the two status lines read after every step and at completion.
class RecordingDlg : public CProgressDlg {
 public:
  using CProgressDlg::CProgressDlg;
  // The base call comes first because it puts the new path and search string into the labels;
  // reading them back afterwards records what the window really shows, not what was passed in. A
  // step adds one entry, so the size of `steps` also counts the steps handled.
  void OnRunStep(const std::string& path, const std::string& search) override {
    CProgressDlg::OnRunStep(path, search);
    steps.emplace_back(m_statusFile->text(), m_statusString->text());
  }
  // The labels are read before the base call, so the record holds what the last step left there
  // and not what the handling of completion makes of it. When no step came, this is the text the
  // labels were built with.
  void OnRunComplete() override {
    atCompletion = {m_statusFile->text(), m_statusString->text()};
    shownFileAtCompletion = m_statusFile->ShownText();
    toolTipAtCompletion = m_statusFile->toolTip();
    CProgressDlg::OnRunComplete();
  }
  Lines steps;
  std::pair<QString, QString> atCompletion;
  // The text as drawn, which may be elided to fit, while `text()` on the same label still gives
  // the whole path. The long path test compares the two.
  QString shownFileAtCompletion;
  QString toolTipAtCompletion;
};

// Notes whether the window had been painted, for a runner on another thread to look at.
class PaintWatch : public QObject {
 public:
  // Atomic because the event filter sets it on the thread of the window while the runner reads it
  // from its own.
  std::atomic<bool> painted{false};
  // Returning false lets the event go on to the window, so watching does not change how it paints.
  // The flag is never reset: one paint is enough.
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// QVERIFY and QCOMPARE return from this function alone. A failed write marks the test as failed,
// but the caller carries on with its next statement. The file is flushed and closed when `file`
// goes out of scope.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(content), content.size());
}

// The marker text returned for a file that cannot be opened differs from every content the tests
// expect, so such a file fails the comparison and is not taken for an empty one.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll();
}

// The desktop's runner: with a backup directory among the parameters, the run keeps backups.
void RealRun(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
             const std::atomic<bool>& stop) {
  RunOptions options;
  options.stop = &stop;
  RunWithBackup(parameters, pairs, observer, options);
}

// Appends to two parallel vectors: the search and replace strings at the same index form one pair.
// It does not clear them first, so a second call on the same dialog would add to the pairs.
// Recursion is off here; a test that needs subdirectories turns it on afterwards.
void Fill(CProgressDlg& dialog, const QString& dir, const std::string& pattern,
          const std::vector<std::pair<std::string, std::string>>& pairs) {
  dialog.m_strTargetDir = dir.toStdString();
  dialog.m_strTargetFiles = pattern;
  dialog.m_bRecurse = false;
  for (const auto& [search, replace] : pairs) {
    dialog.m_searchStrings.push_back(search);
    dialog.m_replaceStrings.push_back(replace);
  }
}

}  // namespace

class ProgressDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void waitsForPaintShowingStatic();
  void closesByItselfWithNothingToDo_data();
  void closesByItselfWithNothingToDo();
  void statusLinesFollowEveryStep();
  void longPathKeepsItsFileName();
  void fileNamedAsTheRunNamesIt_data();
  void fileNamedAsTheRunNamesIt();
  void inputWhileRunning_data();
  void inputWhileRunning();
  void inputBeforeStart_data();
  void inputBeforeStart();
  void closeLeavesEveryFileWhole();
  void failureLeavesWindowOpen_data();
  void failureLeavesWindowOpen();
  void failureBoxKinds_data();
  void failureBoxKinds();
  void stopRequest_data();
  void stopRequest();
  void barAndNameRowFollowTheRun();
  void summaryAtTheEnd_data();
  void summaryAtTheEnd();
  void fileBytesBar();
  void addedControlsFit_data();
  void addedControlsFit();
  void failureTellsWhatWasChanged_data();
  void failureTellsWhatWasChanged();
  void stopTellsWhatWasChanged_data();
  void stopTellsWhatWasChanged();
  void keepsUpWithManyFiles_data();
  void keepsUpWithManyFiles();

 private:
  // The current directory for the whole test run, so it must live as long as the test object; it
  // is deleted with it. A test that switches to another directory has to switch back to this one
  // before its own is removed.
  QTemporaryDir m_work;
};

void ProgressDlgTest::initTestCase() {
  // The temporary file of every rewrite is made in the working directory.
  QVERIFY(m_work.isValid());
  QVERIFY(QDir::setCurrent(m_work.path()));
}

void ProgressDlgTest::waitsForPaintShowingStatic() {
  PaintWatch watch;
  QElapsedTimer clock;
  // -1 means the runner has not been called. Any value from 0 up is the time in milliseconds at
  // which it was, which is how the callback below tells whether the run began too early.
  std::atomic<qint64> startedAfter{-1};
  std::atomic<bool> paintedAtStart{false};
  RecordingDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        startedAfter = clock.elapsed();
        paintedAtStart = watch.painted.load();
        observer.OnRunComplete();
      });
  dialog.installEventFilter(&watch);
  QStringList before;
  // Starts as true so that the test fails if the callback never runs. Only a look at the open
  // window, before the runner was called, can clear it.
  bool startedEarly = true;
  // Armed before DoModal, which blocks until the window closes. The polling timer then fires
  // inside the modal loop. The checks are made after DoModal returns, because a failed QCOMPARE
  // inside the lambda would leave only the lambda.
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    before << shown->Item<QLabel>(IDC_STATUS_FILE)->text()
           << shown->Item<QLabel>(IDC_STATUS_STRING)->text()
           << shown->Item<QLabel>(IDC_STATIC)->text();
    startedEarly = startedAfter.load() >= 0;
  });
  // Started before the window exists, so the time measured includes building and showing it. The
  // later check is therefore a lower bound only: the run must not begin before `kStartDelayMs`,
  // but may begin later.
  clock.start();
  QCOMPARE(dialog.DoModal(), IDOK);
  QCOMPARE(before, QStringList({"Static", "Static", "Replacing strings... please wait."}));
  QVERIFY(!startedEarly);
  QVERIFY(paintedAtStart.load());
  QVERIFY2(startedAfter.load() >= CProgressDlg::kStartDelayMs,
           QByteArray::number(startedAfter.load()));
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kCompleted);
}

void ProgressDlgTest::closesByItselfWithNothingToDo_data() {
  QTest::addColumn<bool>("withFile");
  QTest::addColumn<bool>("withPairs");
  QTest::newRow("no matching file") << false << true;
  QTest::newRow("no pairs") << true << false;
}

// Both rows end without a single step. With "*.html" the pattern misses a.txt, and with no pairs
// there is nothing to search for. The two labels thus still read "Static" at completion and the
// file still holds "cat". The start delay applies all the same, as the elapsed time shows.
void ProgressDlgTest::closesByItselfWithNothingToDo() {
  QFETCH(bool, withFile);
  QFETCH(bool, withPairs);
  QTemporaryDir dir;
  WriteFile(dir.filePath("a.txt"), "cat");
  RecordingDlg dialog(RealRun);
  Fill(dialog, dir.path(), withFile ? "*.txt" : "*.html",
       withPairs ? std::vector<std::pair<std::string, std::string>>{{"cat", "dog"}}
                 : std::vector<std::pair<std::string, std::string>>{});
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(clock.elapsed() >= CProgressDlg::kStartDelayMs);
  QVERIFY(dialog.steps.empty());
  QCOMPARE(dialog.atCompletion, std::make_pair(QString("Static"), QString("Static")));
  QCOMPARE(ReadFile(dir.filePath("a.txt")), QByteArray("cat"));
}

void ProgressDlgTest::statusLinesFollowEveryStep() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("one.txt"), "a b c");
  WriteFile(dir.filePath("two.txt"), "c b a");
  WriteFile(dir.filePath("skip.dat"), "a b c");
  RecordingDlg dialog(RealRun);
  Fill(dialog, dir.path(), "*.txt", {{"a", "1"}, {"<b>", "x"}, {"c", "3"}});
  RunParameters parameters;
  parameters.targetDir = dialog.m_strTargetDir;
  parameters.targetPattern = "*.txt";
  const std::vector<std::string> files = CollectTargetFiles(parameters);
  QCOMPARE(files.size(), std::size_t{2});

  QCOMPARE(dialog.DoModal(), IDOK);
  Lines expected;
  for (const std::string& file : files) {
    for (const char* search : {"a", "<b>", "c"}) {
      expected.emplace_back(QString::fromStdString(file), QString(search));
    }
  }
  // The window shows the step the run is at when it looks: some of them, in the run's order, and
  // at the end the last.
  QVERIFY(!dialog.steps.empty());
  auto next = expected.begin();
  for (const auto& step : dialog.steps) {
    next = std::find(next, expected.end(), step);
    QVERIFY2(next != expected.end(), qPrintable(step.first + " " + step.second));
  }
  QCOMPARE(dialog.atCompletion, expected.back());
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kCompleted);
  QCOMPARE(ReadFile(dir.filePath("one.txt")), QByteArray("1 b 3"));
  QCOMPARE(ReadFile(dir.filePath("two.txt")), QByteArray("3 b 1"));
  QCOMPARE(ReadFile(dir.filePath("skip.dat")), QByteArray("a b c"));
}

// Below the working directory a file is named relative to it, elsewhere by its absolute path;
// the tool tip has the whole path.
void ProgressDlgTest::fileNamedAsTheRunNamesIt_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("shown");
  QTest::newRow("below the working directory") << "/home/ann/proj/src/a.c"
                                               << "src/a.c";
  QTest::newRow("elsewhere") << "/srv/b.c"
                             << "/srv/b.c";
}

void ProgressDlgTest::fileNamedAsTheRunNamesIt() {
  QFETCH(QString, path);
  QFETCH(QString, shown);
  RecordingDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        observer.OnRunStep(path.toStdString(), "needle");
        observer.OnRunComplete();
      });
  dialog.m_strWorkingDir = "/home/ann/proj";
  QCOMPARE(dialog.DoModal(), IDOK);
  QCOMPARE(dialog.atCompletion.first, shown);
  QCOMPARE(dialog.toolTipAtCompletion, path);
}

void ProgressDlgTest::longPathKeepsItsFileName() {
  // The path is 5 + 300 + 26 = 331 characters long, too wide for the window. The label must keep
  // all 331 in `text()` and in the tooltip, while the text drawn is shorter and still has both the
  // start and the file name.
  const std::string path = "/srv/" + std::string(300, 'x') + "/deep/quarterly-report.txt";
  RecordingDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        observer.OnRunStep(path, "needle");
        observer.OnRunComplete();
      });
  QCOMPARE(dialog.DoModal(), IDOK);
  QCOMPARE(dialog.atCompletion.first, QString::fromStdString(path));
  QCOMPARE(dialog.toolTipAtCompletion, QString::fromStdString(path));
  QVERIFY(dialog.shownFileAtCompletion.startsWith("/srv/"));
  QVERIFY(dialog.shownFileAtCompletion.endsWith("report.txt"));
  QVERIFY(dialog.shownFileAtCompletion.size() < static_cast<qsizetype>(path.size()));
}

// `stops` tells whether the input should end the run as interrupted. Enter does not stop it even
// while the Stop button has the focus, whereas Space on the same button does, so a stray Enter
// cannot cancel a run.
void ProgressDlgTest::inputWhileRunning_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("stops");
  QTest::newRow("Enter") << "enter" << false;
  QTest::newRow("a click") << "click" << false;
  QTest::newRow("Esc") << "esc" << true;
  QTest::newRow("close box") << "close" << true;
  QTest::newRow("Stop clicked") << "stop click" << true;
  QTest::newRow("Tab to Stop, Space") << "stop space" << true;
  QTest::newRow("Tab to Stop, Enter") << "stop enter" << false;
}

// Esc, the close box and the Stop button stop the run as Ctrl-C does; the window goes only once the
// run has returned. Other input leaves the run alone.
void ProgressDlgTest::inputWhileRunning() {
  QFETCH(QString, how);
  QFETCH(bool, stops);
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  std::atomic<bool> returned{false};
  RecordingDlg dialog([&](const RunParameters&, const PairList&, RunObserver& observer,
                          const std::atomic<bool>& stop) {
    observer.OnRunStep("/d/f.txt", "s");
    running = true;
    while (!release && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A stop seen mid-file still lets the file be finished first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    returned = true;
    if (stop) throw RunInterrupted();
    observer.OnRunComplete();
  });
  bool openWhileWorking = false;
  QString headline;
  bool closedBeforeReturn = false;
  bool stopEnabled = true;
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    QTRY_VERIFY_WITH_TIMEOUT(running.load(), 5000);
    // The window keeps handling events while the run works: the step arrives.
    QTRY_COMPARE_WITH_TIMEOUT(shown->m_statusFile->text(), QString("/d/f.txt"), 5000);
    // The box that tells what the stop left.
    if (stops) test::WhenShown<QMessageBox>([](QMessageBox* box) { box->accept(); });
    if (how == "enter") QTest::keyClick(shown, Qt::Key_Return);
    if (how == "click") QTest::mouseClick(shown, Qt::LeftButton);
    if (how == "esc") QTest::keyClick(shown, Qt::Key_Escape);
    if (how == "close") shown->windowHandle()->close();
    if (how == "stop click") QTest::mouseClick(shown->m_stopButton, Qt::LeftButton);
    if (how == "stop space" || how == "stop enter") {
      // The keyboard alone: Stop is the window's one control that takes the focus.
      QTest::keyClick(shown, Qt::Key_Tab);
      QVERIFY(shown->m_stopButton->hasFocus());
    }
    if (how == "stop space") QTest::keyClick(shown->m_stopButton, Qt::Key_Space);
    if (how == "stop enter") QTest::keyClick(shown->m_stopButton, Qt::Key_Return);
    // A stop shows on the button; what an input leaves alone, it leaves alone once the events it
    // posted have been handled.
    if (stops) QTRY_VERIFY_WITH_TIMEOUT(!shown->m_stopButton->isEnabled(), 5000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    stopEnabled = shown->m_stopButton->isEnabled();
    openWhileWorking = shown->isVisible();
    headline = shown->Item<QLabel>(IDC_STATIC)->text();
    QObject::connect(shown, &QDialog::finished, shown, [&] { closedBeforeReturn = !returned; });
    release = true;
  });
  QCOMPARE(dialog.DoModal(), stops ? IDCANCEL : IDOK);
  QVERIFY(openWhileWorking);
  QVERIFY(!closedBeforeReturn);
  QCOMPARE(headline, stops ? QString("Stopping... please wait.")
                           : QString("Replacing strings... please wait."));
  // A stop asked for cannot be asked for again.
  QCOMPARE(stopEnabled, !stops);
  QCOMPARE(dialog.GetOutcome(),
           stops ? CProgressDlg::Outcome::kInterrupted : CProgressDlg::Outcome::kCompleted);
}

void ProgressDlgTest::inputBeforeStart_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Enter: the run still comes") << "enter" << IDOK;
  QTest::newRow("Esc: stopped before the first file") << "esc" << IDCANCEL;
  QTest::newRow("close box: stopped before the first file") << "close" << IDCANCEL;
}

// Between the window's appearance and the run's start, Enter must not end the window without a
// run, and Esc or the close box end it as an interrupted run.
void ProgressDlgTest::inputBeforeStart() {
  QFETCH(QString, how);
  QFETCH(int, result);
  std::atomic<bool> called{false};
  RecordingDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        called = true;
        observer.OnRunComplete();
      });
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    // If the run has already begun, the input would no longer fall into the gap this test is
    // about, so none is sent.
    if (called) return;
    if (how == "enter") QTest::keyClick(shown, Qt::Key_Return);
    if (how == "esc") QTest::keyClick(shown, Qt::Key_Escape);
    if (how == "close") shown->windowHandle()->close();
  });
  QCOMPARE(dialog.DoModal(), result);
  // The runner must be called exactly when the result is IDOK. After Esc or the close box it is
  // not called at all, yet the outcome is kInterrupted, so callers treat it like a run stopped
  // halfway.
  QCOMPARE(called.load(), result == IDOK);
  QCOMPARE(dialog.GetOutcome(), result == IDOK ? CProgressDlg::Outcome::kCompleted
                                               : CProgressDlg::Outcome::kInterrupted);
}

// The real run, closed from the window while it works: every file holds either its old or its
// complete new content, and no temporary file is left anywhere.
void ProgressDlgTest::closeLeavesEveryFileWhole() {
  QTemporaryDir dir;
  QTemporaryDir work;
  QVERIFY(QDir::setCurrent(work.path()));
  const QByteArray before = QByteArray("colour grey ").repeated(200000);
  QByteArray after = before;
  after.replace("colour", "color").replace("grey", "gray");
  const int count = 12;
  for (int i = 0; i < count; ++i) WriteFile(dir.filePath(QString("f%1.txt").arg(i)), before);
  // The run waits at its fourth step until the close has asked it to stop, so the close comes
  // while files remain however slow the machine.
  RecordingDlg dialog([](const RunParameters& parameters, const PairList& pairs,
                         RunObserver& observer, const std::atomic<bool>& stop) {
    class Held : public RunObserver {
     public:
      Held(RunObserver& inner, const std::atomic<bool>& stop) : m_inner(inner), m_stop(stop) {}
      void OnRunStart(std::size_t files, std::size_t pairCount) override {
        m_inner.OnRunStart(files, pairCount);
      }
      void OnRunStep(const std::string& path, const std::string& search) override {
        m_inner.OnRunStep(path, search);
        if (++m_steps != 4) return;
        QElapsedTimer waited;
        waited.start();
        while (!m_stop && waited.elapsed() < 30000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      void OnRunComplete() override { m_inner.OnRunComplete(); }

     private:
      RunObserver& m_inner;
      const std::atomic<bool>& m_stop;
      int m_steps = 0;
    } held(observer, stop);
    RealRun(parameters, pairs, held, stop);
  });
  Fill(dialog, dir.path(), "*.txt", {{"colour", "color"}, {"grey", "gray"}});
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.steps.empty(), 5000);
    test::WhenShown<QMessageBox>([](QMessageBox* box) { box->accept(); });
    shown->windowHandle()->close();
  });
  QCOMPARE(dialog.DoModal(), IDCANCEL);
  QVERIFY(QDir::setCurrent(m_work.path()));
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kInterrupted);
  int untouched = 0;
  for (int i = 0; i < count; ++i) {
    const QByteArray content = ReadFile(dir.filePath(QString("f%1.txt").arg(i)));
    // Never the first pair's result alone: the pairs are applied in one rewrite.
    QVERIFY2(content == before || content == after, qPrintable(QString("f%1.txt").arg(i)));
    if (content == before) ++untouched;
  }
  QVERIFY(untouched > 0);
  QCOMPARE(
      QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
      count);
  QVERIFY(QDir(work.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void ProgressDlgTest::failureLeavesWindowOpen_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Enter") << "enter" << IDOK;
  QTest::newRow("Esc") << "esc" << IDCANCEL;
  QTest::newRow("close box") << "close" << IDCANCEL;
}

void ProgressDlgTest::failureLeavesWindowOpen() {
  QFETCH(QString, how);
  QFETCH(int, result);
  QTemporaryDir dir;
  const QString locked = dir.filePath("locked.txt");
  WriteFile(locked, "alpha beta");
  // Without write permission the run fails on this file, the only one that matches. Its content is
  // compared at the end to show that the failure left it alone.
  QVERIFY(::chmod(locked.toLocal8Bit().constData(), 0444) == 0);
  RecordingDlg dialog(RealRun);
  Fill(dialog, dir.path(), "*.txt", {{"alpha", "A"}, {"beta", "B"}});
  dialog.m_strWorkingDir = QDir::currentPath().toStdString();

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString caption, text;
  QWidget* owner = nullptr;
  int buttons = 0;
  std::pair<QString, QString> linesBehindBox, linesAfterBox;
  bool openAfterBox = false;
  QString headlineBehindBox, headlineAfterBox;
  bool timedOut = false;
  test::WhenShown<QMessageBox>(
      [&](QMessageBox* box) {
        icon = box->icon();
        caption = box->windowTitle();
        text = box->text();
        owner = box->parentWidget();
        buttons = static_cast<int>(box->buttons().size());
        linesBehindBox = {dialog.m_statusFile->text(), dialog.m_statusString->text()};
        headlineBehindBox = dialog.Item<QLabel>(IDC_STATIC)->text();
        QTest::keyClick(box, Qt::Key_Return);
        // The dialog is looked at 50 ms later because this callback still runs inside the message
        // box's own modal loop. Only when that loop has ended is the dialog the active modal
        // window again and able to take the next key.
        QTimer::singleShot(50, &dialog, [&] {
          openAfterBox = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
          linesAfterBox = {dialog.m_statusFile->text(), dialog.m_statusString->text()};
          headlineAfterBox = dialog.Item<QLabel>(IDC_STATIC)->text();
          if (how == "enter") QTest::keyClick(&dialog, Qt::Key_Return);
          if (how == "esc") QTest::keyClick(&dialog, Qt::Key_Escape);
          if (how == "close") dialog.windowHandle()->close();
          // A way out if the input did not close the window: -3 is no row's expected result, so
          // DoModal returns and the comparison fails, where otherwise the test would hang.
          if (dialog.isVisible()) dialog.EndDialog(-3);
        });
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), result);
  QVERIFY(!timedOut);
  QCOMPARE(icon, QMessageBox::Critical);
  QCOMPARE(caption, QCoreApplication::applicationName());
  QCOMPARE(owner, &dialog);
  QCOMPARE(buttons, 1);
  QVERIFY2(text.contains("locked.txt") && text.contains("temporary file"), qPrintable(text));
  // Every step of the failing file is shown before its one rewrite: the last pair stays shown.
  const std::pair<QString, QString> failing{locked, "beta"};
  QCOMPARE(linesBehindBox, failing);
  QVERIFY(openAfterBox);
  QCOMPARE(linesAfterBox, failing);
  // The window no longer claims to be working.
  QCOMPARE(headlineBehindBox, QString("The run stopped."));
  QCOMPARE(headlineAfterBox, QString("The run stopped."));
  // The outcome stays kFailed whichever way the window was closed. The result of DoModal reflects
  // only the key, IDOK for Enter and IDCANCEL for the others, so it cannot tell a failed run from
  // a completed one.
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kFailed);
  QCOMPARE(ReadFile(locked), QByteArray("alpha beta"));
}

void ProgressDlgTest::failureBoxKinds_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("phrase");
  QTest::newRow("file error") << 0 << static_cast<int>(QMessageBox::Critical) << "Another program";
  QTest::newRow("out of memory") << 1 << static_cast<int>(QMessageBox::Warning) << "Out of memory";
  QTest::newRow("refused") << 2 << static_cast<int>(QMessageBox::Critical) << "No file was changed";
}

void ProgressDlgTest::failureBoxKinds() {
  QFETCH(int, kind);
  QFETCH(int, icon);
  QFETCH(QString, phrase);
  // Many quick steps: the box must come up behind the very last one, not a stale one.
  RecordingDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        for (int i = 0; i < 5000; ++i) observer.OnRunStep("/d/f" + std::to_string(i), "s");
        observer.OnRunStep("/d/last <b>.txt", "needle");
        if (kind == 0) {
          throw FileError(FileErrorCause::kSharingViolation, FileOperation::kLock,
                          "/d/last <b>.txt", 11);
        }
        if (kind == 2) {
          throw RunBlocked({FileError(FileErrorCause::kAccessDenied, FileOperation::kOpen,
                                      "/d/last <b>.txt", EACCES)});
        }
        throw std::bad_alloc();
      });
  // Only a refused run's box offers the dialog again, as its default.
  dialog.m_bOfferBack = true;
  QString backOffered;
  int shownIcon = -1;
  QString all;
  std::pair<QString, QString> lines;
  QString shownFile;
  test::WhenShown<QMessageBox>([&](QMessageBox* box) {
    shownIcon = static_cast<int>(box->icon());
    all = box->text() + "\n" + box->informativeText();
    lines = {dialog.m_statusFile->text(), dialog.m_statusString->text()};
    QCOMPARE(box->textFormat(), Qt::PlainText);
    if (box->defaultButton() != nullptr && box->defaultButton() != box->button(QMessageBox::Ok)) {
      backOffered = box->defaultButton()->text();
      QTest::keyClick(box, Qt::Key_Return);
      return;  // the window goes by itself
    }
    box->done(QMessageBox::Ok);
    QTimer::singleShot(0, &dialog, [&] { dialog.EndDialog(IDCANCEL); });
  });
  QCOMPARE(dialog.DoModal(), IDCANCEL);
  QCOMPARE(backOffered, kind == 2 ? QString("&Back to the dialog") : QString());
  QCOMPARE(dialog.BackChosen(), kind == 2);
  QCOMPARE(shownIcon, icon);
  QVERIFY2(all.contains(phrase), qPrintable(all));
  QVERIFY2(all.contains("/d/last <b>.txt"), qPrintable(all));
  QCOMPARE(lines, std::make_pair(QString("/d/last <b>.txt"), QString("needle")));
  QVERIFY(!dialog.steps.empty());
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kFailed);
}

void ProgressDlgTest::stopRequest_data() {
  QTest::addColumn<bool>("duringRun");
  QTest::newRow("while waiting to start") << false;
  QTest::newRow("while the run works") << true;
}

void ProgressDlgTest::stopRequest() {
  QFETCH(bool, duringRun);
  // In the first row the request is already set when the window opens, so the runner must not be
  // called. In the second it starts false and the runner sets it itself. It is declared before the
  // dialog, which keeps a pointer to it.
  std::atomic<bool> signalled{!duringRun};
  std::atomic<bool> called{false};
  CProgressDlg dialog([&](const RunParameters&, const PairList&, RunObserver& observer,
                          const std::atomic<bool>& stop) {
    called = true;
    observer.OnRunStep("/d/f.txt", "s");
    signalled = true;  // as a signal would, while the rewrite is under way
    // The run sees the request through the flag it was given.
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw RunInterrupted();
  });
  dialog.m_pStopRequest = &signalled;
  QCOMPARE(dialog.DoModal(), IDCANCEL);
  QCOMPARE(called.load(), duringRun);
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kInterrupted);
}

// What the added controls say after every step and every file of a real run.
void ProgressDlgTest::barAndNameRowFollowTheRun() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("one.txt"), "a b a");
  WriteFile(dir.filePath("same.txt"), "nothing to do");
  WriteFile(dir.filePath("two.txt"), "b");
  class Watch : public CProgressDlg {
   public:
    using CProgressDlg::CProgressDlg;
    void OnRunStep(const std::string& path, const std::string& search) override {
      CProgressDlg::OnRunStep(path, search);
      seen << QString("%1|%2|%3|%4")
                  .arg(m_filesBar->text(), m_fileName->text(), m_fileName->toolTip(),
                       m_pairCount->text());
    }
    void OnRunComplete() override {
      seen << "done " + m_filesBar->text();
      CProgressDlg::OnRunComplete();
    }
    QStringList seen;
  } dialog(RealRun);
  Fill(dialog, dir.path(), "*.txt", {{"a", "1"}, {"b", "2"}});
  dialog.m_summaryMs = 200;
  RunParameters parameters;
  parameters.targetDir = dialog.m_strTargetDir;
  parameters.targetPattern = "*.txt";
  QStringList expected;
  int done = 0;
  for (const std::string& file : CollectTargetFiles(parameters)) {
    const QString path = QString::fromStdString(file);
    const QString name = path.section('/', -1);
    // Read at once, or once its file is done as well.
    expected << QString("%1 of 3|%2|%3|2 pairs").arg(done).arg(name, path)
             << QString("%1 of 3|%2|%3|2 pairs").arg(done + 1).arg(name, path);
    ++done;
  }
  QCOMPARE(dialog.DoModal(), IDOK);
  // Each step the window read shows the files done before its file (or with it), and the end
  // all of them.
  QVERIFY(dialog.seen.size() >= 2);
  QCOMPARE(dialog.seen.back(), QString("done 3 of 3"));
  for (qsizetype i = 0; i + 1 < dialog.seen.size(); ++i) {
    QVERIFY2(expected.contains(dialog.seen[i]), qPrintable(dialog.seen[i]));
  }
  QCOMPARE(dialog.FilesDone(), std::uint64_t{3});
  QCOMPARE(dialog.FilesChanged(), std::uint64_t{2});
  QCOMPARE(dialog.Replacements(), std::uint64_t{4});
  QCOMPARE(dialog.m_summary->text(), QString("2 of 3 files changed, 4 replacements"));
}

void ProgressDlgTest::summaryAtTheEnd_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("left alone, it closes by itself") << "wait";
  QTest::newRow("a key closes it") << "key";
  QTest::newRow("a click closes it") << "click";
  QTest::newRow("Close, with the keyboard") << "close button";
}

// The summary of a completed run replaces the name row; the window goes by itself after it, or
// at once on a key or a click. A run that found nothing shows no summary (a box says so).
void ProgressDlgTest::summaryAtTheEnd() {
  QFETCH(QString, how);
  QTemporaryDir dir;
  WriteFile(dir.filePath("a.txt"), "cat cat");
  RecordingDlg dialog(RealRun);
  Fill(dialog, dir.path(), "*.txt", {{"cat", "dog"}});
  // Input must end it long before this; left alone, it is shortened.
  dialog.m_summaryMs = how == "wait" ? 300 : 60000;
  QString headline, summary, button, searchLabel, searchShown;
  bool nameShown = true, summaryShown = false, closedAtOnce = false, labelBefore = false;
  bool timedOut = false;
  test::WhenShown<CProgressDlg>(
      [&](CProgressDlg* shown) {
        QTRY_VERIFY_WITH_TIMEOUT(shown->m_summary->isVisible() || !shown->isVisible(), 5000);
        headline = shown->Item<QLabel>(IDC_STATIC)->text();
        summary = shown->m_summary->text();
        summaryShown = shown->m_summary->isVisible();
        nameShown = shown->m_fileName->isVisible();
        button = shown->m_stopButton->text();
        // The search string stays under its label in the summary.
        if (auto* label = shown->findChild<StaticText*>("searchLabel")) {
          searchLabel = label->isVisible() ? label->text() : QString();
          labelBefore = label->geometry().right() < shown->m_statusString->x() &&
                        label->y() == shown->m_statusString->y();
        }
        searchShown = shown->m_statusString->text();
        if (how == "key") QTest::keyClick(shown, Qt::Key_A);
        if (how == "click") QTest::mouseClick(shown, Qt::LeftButton);
        if (how == "close button") QTest::keyClick(shown->m_stopButton, Qt::Key_Space);
        if (how != "wait") {
          // Far less than the summary's time: the input closed it.
          closedAtOnce = QTest::qWaitFor([&] { return !shown->isVisible(); }, 5000);
          if (shown->isVisible()) shown->EndDialog(-5);
        }
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(!timedOut);
  QCOMPARE(headline, QString("Done."));
  QVERIFY(summaryShown);
  QVERIFY(!nameShown);
  QCOMPARE(summary, QString("1 file changed, 2 replacements"));
  QCOMPARE(button, QString("Close"));
  QCOMPARE(searchLabel, QString("Search string:"));
  QVERIFY(labelBefore);
  QCOMPARE(searchShown, QString("cat"));
  if (how != "wait") QVERIFY(closedAtOnce);
  QCOMPARE(ReadFile(dir.filePath("a.txt")), QByteArray("dog dog"));
}

// The bytes bar is shown while the source reports a file in progress and hidden once the file is
// done; without a source it never shows.
void ProgressDlgTest::fileBytesBar() {
  std::atomic<std::uint64_t> done{0}, size{0};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  CProgressDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        observer.OnRunStart(1, 1);
        observer.OnRunStep("/d/big.txt", "s");
        size = 4000;
        done = 1000;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        observer.OnFileDone("/d/big.txt", RewriteResult{{1}, true, 4000, 4000, nullptr});
        returned = true;
        observer.OnRunComplete();
      });
  dialog.m_summaryMs = 0;
  dialog.m_fileBytesSource = [&] { return CProgressDlg::FileBytes{done.load(), size.load()}; };
  bool shownWhileWorking = false;
  int value = -1;
  bool hiddenAfter = false;
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    QTRY_VERIFY_WITH_TIMEOUT(shown->m_bytesBar->isVisible(), 5000);
    shownWhileWorking = true;
    value = shown->m_bytesBar->value();
    // A file larger than an int counts is still shown in proportion.
    shown->SetFileBytes(std::uint64_t{3} << 40, std::uint64_t{4} << 40);
    QCOMPARE(shown->m_bytesBar->value(), 750);
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    // The file's end reaches the window as a queued event.
    hiddenAfter = QTest::qWaitFor([&] { return !shown->m_bytesBar->isVisible(); }, 5000);
  });
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(shownWhileWorking);
  QCOMPARE(value, 250);
  QVERIFY(hiddenAfter);
}

void ProgressDlgTest::addedControlsFit_data() {
  QTest::addColumn<int>("pixelSize");
  QTest::addColumn<QString>("phase");
  // The desktop font at scale 1, 1.5 and 2.
  for (const int size : {11, 16, 22}) {
    for (const char* phase : {"working", "summary"}) {
      QTest::newRow(QByteArray::number(size) + "px " + phase) << size << QString(phase);
    }
  }
}

// The added controls at every font size and in both phases: inside the window, none over another
// shown control, their texts whole (the path elided, the pair count and Stop never cut).
void ProgressDlgTest::addedControlsFit() {
  QFETCH(int, pixelSize);
  QFETCH(QString, phase);
  // Made before the dialog, so the dialog is built and laid out under this font size.
  const test::ScopedPixelSize font(pixelSize);
  std::atomic<bool> release{false};
  const std::string path = "/srv/" + std::string(200, 'x') + "/quarterly-report.txt";
  CProgressDlg dialog(
      [&](const RunParameters&, const PairList&, RunObserver& observer, const std::atomic<bool>&) {
        // Large counts on purpose, as they give the widest texts the controls have to hold, such
        // as "999,999 pairs".
        observer.OnRunStart(12345, 999999);
        observer.OnRunStep(path, "needle");
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        observer.OnFileDone(path, RewriteResult{{123456}, true, 1, 1, nullptr});
        observer.OnRunComplete();
      });
  dialog.m_summaryMs = 60000;
  // Faults are collected and reported together at the end, so one run of a row names every control
  // that does not fit and not just the first.
  QStringList problems;
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    if (phase == "working") {
      QTRY_COMPARE_WITH_TIMEOUT(shown->m_pairCount->text(), QString("999,999 pairs"), 5000);
      QTRY_VERIFY_WITH_TIMEOUT(!shown->m_fileName->text().isEmpty(), 5000);
    } else {
      release = true;
      QTRY_VERIFY_WITH_TIMEOUT(shown->m_summary->isVisible(), 5000);
    }
    std::vector<QWidget*> widgets;
    for (const auto& [id, widget] : shown->Controls()) widgets.push_back(widget);
    // The casts give the braced list one element type, which the loop needs. These controls are
    // added to those from `Controls()`; one that stood in both would be reported as overlapping
    // itself.
    for (QWidget* added :
         {static_cast<QWidget*>(shown->m_filesBar), static_cast<QWidget*>(shown->m_fileName),
          static_cast<QWidget*>(shown->m_pairCount), static_cast<QWidget*>(shown->m_summary),
          static_cast<QWidget*>(shown->m_bytesBar), static_cast<QWidget*>(shown->m_stopButton)}) {
      widgets.push_back(added);
    }
    // The bytes bar shares its place with the summary: shown while working, as for a large file.
    if (phase == "working") shown->m_bytesBar->show();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
      QWidget* a = widgets[i];
      // A hidden control keeps its geometry. Without this check the bytes bar and the summary,
      // which share a place, would be reported as an overlap although only one is shown.
      if (!a->isVisible()) continue;
      // `geometry()` is relative to the parent and `rect()` to the window itself, so the
      // comparison holds for direct children of the window.
      if (!shown->rect().contains(a->geometry()))
        problems << a->objectName() + " leaves the window";
      for (std::size_t j = i + 1; j < widgets.size(); ++j) {
        QWidget* b = widgets[j];
        if (b->isVisible() && a->geometry().intersects(b->geometry()))
          problems << a->objectName() + "/" + b->objectName() +
                          QString(" %1/%2 overlap").arg(i).arg(j);
      }
    }
    // A label is cut when its text is wider than the room inside its frame. Labels that wrap are
    // left out, since their text may run over several lines. The path is not passed here because
    // it is elided on purpose.
    const auto cut = [&](StaticText* label) {
      if (label->isVisible() && !label->wordWrap() &&
          label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
        problems << label->objectName() + " is cut: " + label->text();
    };
    cut(shown->m_pairCount);
    cut(shown->m_summary);
    if (shown->m_stopButton->sizeHint().width() > shown->m_stopButton->width())
      problems << "Stop is cut";
    if (phase == "working") {
      QVERIFY(shown->m_fileName->ShownText().endsWith("report.txt"));
      // The bar writes its count without separators, "0 of 12345", while the summary below groups
      // the digits as "12,345".
      QCOMPARE(shown->m_filesBar->text(), QString("0 of 12345"));
    } else {
      QCOMPARE(shown->m_summary->text(),
               QString("1 of 12,345 files changed, 123,456 replacements"));
    }
    // In the working phase the runner is still waiting for this; in the summary phase it is
    // already set. The window is then ended by a timer, as the summary would keep it open for a
    // minute.
    release = true;
    QTimer::singleShot(50, shown, [shown] { shown->EndDialog(IDOK); });
  });
  dialog.DoModal();
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

void ProgressDlgTest::failureTellsWhatWasChanged_data() {
  QTest::addColumn<bool>("backup");
  QTest::addColumn<QString>("choice");  // what the user does in the failure box
  QTest::addColumn<QString>("edited");  // a file changed by hand before the undo
  QTest::newRow("no backup: nothing to undo") << false << "ok"
                                              << "";
  QTest::newRow("backup kept, changes kept") << true << "ok"
                                             << "";
  QTest::newRow("backup, undo") << true << "undo"
                                << "";
  QTest::newRow("backup, undo, one file edited since") << true << "undo"
                                                       << "b.txt";
}

// Two files are changed, then a read-only file in a subdirectory (searched after them) stops the
// run. The box says so; with backups it offers the undo, which puts back what still holds what the
// run wrote and names what it left alone.
void ProgressDlgTest::failureTellsWhatWasChanged() {
  QFETCH(bool, backup);
  QFETCH(QString, choice);
  QFETCH(QString, edited);
  QTemporaryDir dir;
  QTemporaryDir backups;
  WriteFile(dir.filePath("a.txt"), "alpha");
  WriteFile(dir.filePath("b.txt"), "alpha alpha");
  QVERIFY(QDir(dir.path()).mkdir("sub"));
  // A file larger than the run may write, which no look before the first replacement can tell.
  const QString locked = dir.filePath("sub/locked.txt");
  // 240,000 bytes before the run. With "alpha" replaced by "A" the new content is 40,000 times 2
  // bytes, 80,000, which is still over the 65,536 byte limit set below. a.txt and b.txt stay far
  // under it, so only this file fails.
  const QByteArray large = QByteArray("alpha ").repeated(40000);
  WriteFile(locked, large);
  RecordingDlg dialog(RealRun);
  Fill(dialog, dir.path(), "*.txt", {{"alpha", "A"}});
  dialog.m_bRecurse = true;
  if (backup) dialog.m_strBackupDir = backups.filePath("kept").toStdString();

  QString failureText, resultText;
  QStringList buttons;
  QMessageBox::Icon resultIcon = QMessageBox::NoIcon;
  QString headlineAfter;
  bool timedOut = false;
  test::WhenShown<QMessageBox>(
      [&](QMessageBox* box) {
        failureText = box->informativeText();
        // Stays null when the box has no such button, which is the case without backups; the
        // callback then falls through to plain Enter.
        QAbstractButton* undo = nullptr;
        for (QAbstractButton* button : box->buttons()) {
          buttons << button->text();
          if (button->text() == "&Undo") undo = button;
        }
        // Written while the failure box is open, so after the run changed the file and before the
        // undo. The file then no longer holds what the run wrote, which the undo has to notice.
        if (!edited.isEmpty()) WriteFile(dir.filePath(edited), "edited by hand");
        if (choice == "undo" && undo != nullptr) {
          // Armed before the key is pressed, because the undo opens the result box in a modal loop
          // of its own, and only a timer already running can act on it from inside.
          test::WhenShown<QMessageBox>([&](QMessageBox* result) {
            resultText = result->text();
            resultIcon = result->icon();
            QTest::keyClick(result, Qt::Key_Return);
            QTimer::singleShot(20, &dialog, [&] {
              headlineAfter = dialog.Item<QLabel>(IDC_STATIC)->text();
              dialog.EndDialog(IDCANCEL);
            });
          });
          // With the keyboard: the button's mnemonic.
          QTest::keyClick(box, Qt::Key_U, Qt::AltModifier);
          // If the mnemonic did not reach the button, a click presses it, so the undo itself is
          // still tested.
          if (box->isVisible()) undo->click();
          return;
        }
        QTest::keyClick(box, Qt::Key_Return);
        QTimer::singleShot(20, &dialog, [&] { dialog.EndDialog(IDCANCEL); });
      },
      &timedOut);
  // By default this signal ends the process when a write passes the file size limit. Ignored, the
  // write fails with an error instead, which the run can report like any other file error.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit unlimited {};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  struct rlimit limited = unlimited;
  // Only the soft limit is lowered to 64 KiB. The hard limit is left as it was, so the process may
  // raise the soft one again without special rights.
  limited.rlim_cur = 64 << 10;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  // The result is kept and compared only after the limit and the signal handler are restored. A
  // failed QCOMPARE returns from the function, and the tests that follow would then run under the
  // small limit.
  const int result = dialog.DoModal();
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, previous);
  QCOMPARE(result, IDCANCEL);
  QVERIFY(!timedOut);
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kFailed);
  QVERIFY2(failureText.contains("2 files had already been changed."), qPrintable(failureText));
  // The undo button and the path of the backup directory appear exactly when backups were kept.
  QCOMPARE(buttons.contains("&Undo"), backup);
  QCOMPARE(failureText.contains(backups.filePath("kept")), backup);
  QCOMPARE(ReadFile(locked), large);
  if (choice != "undo") {
    QCOMPARE(ReadFile(dir.filePath("a.txt")), QByteArray("A"));
    QCOMPARE(ReadFile(dir.filePath("b.txt")),
             QByteArray(edited.isEmpty() ? "A A" : "edited by hand"));
    return;
  }
  QCOMPARE(ReadFile(dir.filePath("a.txt")), QByteArray("alpha"));
  // With both files untouched since the run, "A" becomes "alpha" and "A A" becomes "alpha alpha"
  // again. The count of two leaves out the file the run failed on, which was not changed.
  if (edited.isEmpty()) {
    QCOMPARE(ReadFile(dir.filePath("b.txt")), QByteArray("alpha alpha"));
    QCOMPARE(resultText, QString("2 files were put back as before the run."));
    QCOMPARE(resultIcon, QMessageBox::Information);
    QCOMPARE(headlineAfter, QString("The run stopped; its changes were undone."));
  } else {
    // The hand's edit is kept, and the box names the file.
    QCOMPARE(ReadFile(dir.filePath("b.txt")), QByteArray("edited by hand"));
    QVERIFY2(resultText.startsWith("1 file was put back as before the run.\n1 file was left "
                                   "alone:\n  '"),
             qPrintable(resultText));
    QVERIFY2(resultText.contains("b.txt': it changed after the run"), qPrintable(resultText));
    QCOMPARE(resultIcon, QMessageBox::Warning);
    QCOMPARE(headlineAfter, QString("The run stopped; some changes were undone."));
  }
}

void ProgressDlgTest::stopTellsWhatWasChanged_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("changedBeforeStop");
  QTest::addColumn<bool>("backup");
  QTest::addColumn<bool>("undo");
  QTest::newRow("Stop, no backups") << "stop" << 12 << false << false;
  QTest::newRow("Esc, backups kept, changes kept") << "esc" << 3 << true << false;
  QTest::newRow("close box, backups, undone") << "close" << 12 << true << true;
  QTest::newRow("Stop before the first change") << "stop" << 0 << true << false;
}

// A real run of 14 files held after a number of them were changed, then stopped from the window:
// a box names the files changed (the first ten, then how many more) and, where backups were
// kept, offers Undo, which puts them back. The window closes after the box.
void ProgressDlgTest::stopTellsWhatWasChanged() {
  QFETCH(QString, how);
  QFETCH(int, changedBeforeStop);
  QFETCH(bool, backup);
  QFETCH(bool, undo);
  QTemporaryDir dir;
  QTemporaryDir backups;
  QTemporaryDir work;
  QVERIFY(QDir::setCurrent(work.path()));
  const int count = 14;
  for (int i = 0; i < count; ++i) {
    WriteFile(dir.filePath(QString("f%1.txt").arg(i, 2, 10, QChar('0'))), "colour");
  }
  // The run is held once that many files are changed, until the window asks it to stop.
  RecordingDlg dialog([changedBeforeStop](const RunParameters& parameters, const PairList& pairs,
                                          RunObserver& observer, const std::atomic<bool>& stop) {
    class Hold : public RunObserver {
     public:
      Hold(RunObserver& inner, int after, const std::atomic<bool>& stop)
          : m_inner(inner), m_after(after), m_stop(stop) {}
      void OnRunStart(std::size_t files, std::size_t pairCount) override {
        m_inner.OnRunStart(files, pairCount);
        if (m_after == 0) Wait();
      }
      void OnRunStep(const std::string& path, const std::string& search) override {
        m_inner.OnRunStep(path, search);
      }
      void OnFileDone(const std::string& path, const RewriteResult& result) override {
        m_inner.OnFileDone(path, result);
        if (++m_done == m_after) Wait();
      }
      void OnRunComplete() override { m_inner.OnRunComplete(); }

     private:
      void Wait() const {
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      RunObserver& m_inner;
      int m_after;
      int m_done = 0;
      const std::atomic<bool>& m_stop;
    } hold(observer, changedBeforeStop, stop);
    RealRun(parameters, pairs, hold, stop);
  });
  Fill(dialog, dir.path(), "*.txt", {{"colour", "color"}});
  if (backup) dialog.m_strBackupDir = backups.filePath("kept").toStdString();
  QString text, details, undoText;
  QStringList buttons;
  bool windowUpBehindBox = false;
  bool timedOut = false;
  test::WhenShown<CProgressDlg>([&](CProgressDlg* shown) {
    QTRY_COMPARE_WITH_TIMEOUT(shown->FilesChanged(), std::uint64_t(changedBeforeStop), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(shown->m_filesBar->isVisible(), 5000);
    test::WhenShown<QMessageBox>(
        [&, shown](QMessageBox* box) {
          text = box->text();
          details = box->informativeText();
          windowUpBehindBox = shown->isVisible();
          QAbstractButton* undoButton = nullptr;
          for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
            if (button->text() == "&Undo") undoButton = button;
          }
          if (undo && undoButton != nullptr) {
            test::WhenShown<QMessageBox>([&](QMessageBox* result) {
              undoText = result->text();
              QTest::keyClick(result, Qt::Key_Return);
            });
            // With the keyboard where the box has it: the button's mnemonic.
            QTest::keyClick(box, Qt::Key_U, Qt::AltModifier);
            if (box->isVisible()) undoButton->click();
            return;
          }
          QTest::keyClick(box, Qt::Key_Return);
        },
        &timedOut);
    if (how == "stop") QTest::mouseClick(shown->m_stopButton, Qt::LeftButton);
    if (how == "esc") QTest::keyClick(shown, Qt::Key_Escape);
    if (how == "close") shown->windowHandle()->close();
  });
  QCOMPARE(dialog.DoModal(), IDCANCEL);
  QVERIFY(QDir::setCurrent(m_work.path()));
  QVERIFY(!timedOut);
  QVERIFY(windowUpBehindBox);
  QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kInterrupted);
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    if (ReadFile(dir.filePath(QString("f%1.txt").arg(i, 2, 10, QChar('0')))) == "color") ++changed;
  }
  if (changedBeforeStop == 0) {
    QCOMPARE(text, QString("The run was stopped before any file was changed."));
    QVERIFY(!buttons.contains("&Undo"));
    QCOMPARE(changed, 0);
    return;
  }
  QCOMPARE(text,
           QString("The run was stopped: %1 of 14 files had been changed.").arg(changedBeforeStop));
  // Each file changed named on a line of its own, up to ten.
  const int named = std::min(changedBeforeStop, 10);
  QCOMPARE(static_cast<int>(details.count(QRegularExpression("\\n  [^\\n]*f\\d\\d\\.txt"))), named);
  QCOMPARE(details.contains("and 2 more"), changedBeforeStop == 12);
  QCOMPARE(buttons.contains("&Undo"), backup);
  QCOMPARE(details.contains(backups.filePath("kept")), backup);
  if (undo) {
    QCOMPARE(undoText, QString("12 files were put back as before the run."));
    QCOMPARE(changed, 0);
  } else {
    QCOMPARE(changed, changedBeforeStop);
  }
}

void ProgressDlgTest::keepsUpWithManyFiles_data() {
  QTest::addColumn<bool>("esc");
  QTest::newRow("to the end") << false;
  QTest::newRow("Esc halfway") << true;
}

// A run of many quick files: the window reads how far it is when it looks, so it shows a few of
// its steps, not one per file, and its summary, or Esc's stop, comes as soon as the run is there.
// Halfway the run waits for Esc, which must reach it while files remain.
void ProgressDlgTest::keepsUpWithManyFiles() {
  QFETCH(bool, esc);
  constexpr int kFiles = 200000;
  std::atomic<bool> halfway{false};
  RecordingDlg dialog([&](const RunParameters&, const PairList&, RunObserver& observer,
                          const std::atomic<bool>& stop) {
    observer.OnRunStart(kFiles, 1);
    const RewriteResult changed{{1}, true, 10, 10, nullptr};
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "/d/f" + std::to_string(i) + ".txt";
      observer.OnRunStep(path, "s");
      observer.OnFileDone(path, changed);
      if (esc && i == kFiles / 2 - 1) {
        halfway = true;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (stop) throw RunInterrupted();
    }
    observer.OnRunComplete();
  });
  dialog.m_summaryMs = 100;
  QString stopText, summary;
  bool timedOut = false;
  test::WhenShown<CProgressDlg>(
      [&](CProgressDlg* shown) {
        if (!esc) {
          QTRY_VERIFY_WITH_TIMEOUT(shown->m_summary->isVisible() || !shown->isVisible(), 60000);
          summary = shown->m_summary->text();
          return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(halfway.load(), 60000);
        test::WhenShown<QMessageBox>([&](QMessageBox* box) {
          stopText = box->text();
          box->accept();
        });
        QTest::keyClick(shown, Qt::Key_Escape);
      },
      &timedOut, 60000);
  QCOMPARE(dialog.DoModal(), esc ? IDCANCEL : IDOK);
  QVERIFY(!timedOut);
  // One step shown per read of the window's, at most: a run of a million files shows as few.
  QVERIFY2(dialog.steps.size() < kFiles / 100, qPrintable(QString::number(dialog.steps.size())));
  if (esc) {
    QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kInterrupted);
    QCOMPARE(stopText, QString("The run was stopped: 100,000 of 200,000 files had been changed."));
  } else {
    QCOMPARE(dialog.GetOutcome(), CProgressDlg::Outcome::kCompleted);
    QCOMPARE(summary, QString("200,000 files changed, 200,000 replacements"));
    QCOMPARE(dialog.atCompletion.first, QString("/d/f199999.txt"));
  }
}
QTEST_MAIN(ProgressDlgTest)
#include "ProgressDlgTest.moc"
