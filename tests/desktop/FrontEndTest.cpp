// The desktop front end as the start-up flow uses it, and the display check that decides
// whether it can be used at all.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "app/BackedUpRun.h"
#include "app/BackupHistory.h"
#include "app/RunReport.h"
#include "dialogs/DesktopFrontEnd.h"
#include "dialogs/DisplayCheck.h"
#include "dialogs/ParamDlg.h"
#include "dialogs/ProgressDlg.h"
#include "dialogs/StaticText.h"
#include "dialogs/UsageDlg.h"
#include "res/Resource.h"
#include "tests/desktop/ModalHelper.h"

using namespace mirevo;
using namespace mirevo::res;

namespace {

// Drives the desktop front end through its own calls, on real files in temporary directories, and
// checks what its windows show, what it hands back and what is on disk afterwards. Its modal calls
// block, so a test that must act in a window arms test::WhenShown before the call; the poll then
// fires inside the modal loop, where the lambda copies the window's state into locals and closes
// it. The main comparisons wait until the call has returned. Slots ending in _data supply the rows
// of their namesakes, and initTestCase first moves the working and state directories into m_work.
// The last test opens no window and gives UsablePlatforms a made-up environment.
void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  // A failed check returns from this helper only: the failure is recorded, but the calling test
  // goes on.
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(content), content.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // The marker keeps an unreadable file apart from an empty one, so a comparison with expected
  // content fails visibly.
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll();
}

// A socket that accepts connections, standing in for a Wayland compositor.
class ListeningSocket {
 public:
  // A failed socket() needs no check of its own: bind then fails on descriptor -1 and the branch
  // below ends in the same state.
  explicit ListeningSocket(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing supplies the terminating null, since strncpy copies at most one byte less than
    // sun_path holds.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file at the path. No accept call is needed: after listen, a client's
    // connect succeeds as long as the backlog of 4 has room.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 4) != 0) {
      ::close(m_fd);
      // Makes ok() report the failure and keeps the destructor from closing the descriptor a
      // second time.
      m_fd = -1;
    }
  }
  // Closing ends the listening but does not remove the socket file; that goes with the temporary
  // directory it lies in.
  ~ListeningSocket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace

// Qt Test finds the private slots through the meta-object and runs the tests in the order declared
// here, once per data row. The order matters to undoLastRunNamesItOnce, which counts the runs kept
// so far.
class FrontEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void parameterMessage_data();
  void parameterMessage();
  void usage();
  void askParameters_data();
  void askParameters();
  void previewRefusesWhatTheRunRefuses_data();
  void previewRefusesWhatTheRunRefuses();
  void undoLastRunNamesItOnce();
  void performRunStatus_data();
  void performRunStatus();
  void usablePlatforms_data();
  void usablePlatforms();

 private:
  // Lives as long as the test object, so the working directory and the backups stay valid through
  // all the tests and are deleted at the end.
  QTemporaryDir m_work;
};

// When a check in here fails, Qt Test runs none of the tests, so none of them can work on the
// user's own directories.
void FrontEndTest::initTestCase() {
  QVERIFY(m_work.isValid());
  QVERIFY(QDir::setCurrent(m_work.path()));
  // The backups of runs from the dialog, apart from the user's own.
  QVERIFY(qputenv("XDG_STATE_HOME", m_work.filePath("state").toLocal8Bit()));
}

void FrontEndTest::parameterMessage_data() {
  QTest::addColumn<QString>("pairFile");
  QTest::addColumn<QString>("named");  // the whole name the box gives
  QTest::addColumn<bool>("elided");    // shown cut in the middle
  // Taken from the process rather than from m_work, whose path may be spelled differently when it
  // leads through a symbolic link.
  const QString cwd = QDir::currentPath();
  // 5 + 400 + 12 = 417 characters, far more than the box can show on a line, with a recognisable
  // start and end.
  const QString deep = "/srv/" + QString(400, 'x') + "/renames.rep";
  QTest::newRow("relative: named from the working directory")
      << "pairs.rep" << QDir(cwd).filePath("pairs.rep") << false;
  QTest::newRow("absolute") << "/nowhere/pairs.rep"
                            << "/nowhere/pairs.rep" << false;
  QTest::newRow("long: its file name stays in view") << deep << deep << true;
  // The hex escape ends at the dot, so the given name holds one control byte; the expected name
  // spells it out as the four visible characters \x1b.
  QTest::newRow("a control character is escaped") << "/d/p\x1b.rep"
                                                  << "/d/p\\x1b.rep" << false;
  QTest::newRow("none given") << ""
                              << "No pair file was given." << false;
}

void FrontEndTest::parameterMessage() {
  QFETCH(QString, pairFile);
  QFETCH(QString, named);
  QFETCH(bool, elided);
  DesktopFrontEnd frontEnd;
  QString caption, text, informative, toolTip, copied;
  // Starts at a value the check below rejects, as ownerless does, so a box that never came up
  // cannot pass.
  QMessageBox::Icon icon = QMessageBox::Critical;
  QList<QAbstractButton*> buttons;
  bool ownerless = false;
  bool timedOut = false;
  test::WhenShown<QMessageBox>(
      [&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        toolTip = box->toolTip();
        // Ctrl+C, with the focus on the button as it is when the box comes up.
        if (!box->buttons().isEmpty())
          QTest::keyClick(box->buttons()[0], Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        icon = box->icon();
        // Only the count is used once the box has gone; the pointers themselves are followed in
        // here alone.
        buttons = box->buttons();
        ownerless = box->parentWidget() == nullptr;
        if (!buttons.isEmpty()) QCOMPARE(box->standardButton(buttons[0]), QMessageBox::Ok);
        QTest::keyClick(box, Qt::Key_Return);
      },
      &timedOut);
  frontEnd.ShowParameterMessage(pairFile.toStdString());
  QVERIFY(!timedOut);
  QCOMPARE(caption, QString("Parameter Error"));
  QCOMPARE(text, QString("Replace-String file does not exist.\nPlease correct."));
  // Under the text, the file it looked for.
  QCOMPARE(toolTip, named);
  if (elided) {
    // The cut must spare both ends, because the file name stands last. The tool tip, compared
    // above, still has the whole name.
    QVERIFY2(informative.size() < named.size() && informative.startsWith("/srv/") &&
                 informative.endsWith("/renames.rep"),
             qPrintable(informative));
  } else {
    QCOMPARE(informative, named);
  }
  // The copy holds the name as displayed, so in the long row it carries the cut form and not the
  // full path.
  QCOMPARE(copied, caption + "\n\n" + text + "\n\n" + informative);
  QCOMPARE(icon, QMessageBox::NoIcon);
  QCOMPARE(buttons.size(), 1);
  QVERIFY(ownerless);
}

void FrontEndTest::usage() {
  DesktopFrontEnd frontEnd;
  bool timedOut = false;
  test::WhenShown<CUsageDlg>([](CUsageDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); },
                             &timedOut);
  frontEnd.ShowUsage();
  // The flag stays false only if a CUsageDlg came up in time; otherwise the helper closes whatever
  // modal window is open and sets it.
  QVERIFY(!timedOut);
}

void FrontEndTest::askParameters_data() {
  QTest::addColumn<bool>("ok");
  QTest::newRow("OK takes every value") << true;
  QTest::newRow("Cancel keeps them") << false;
}

// Both arguments go in and come back: the dialog must first show the given values, then write the
// typed ones into them on OK and leave them as they were on Cancel.
void FrontEndTest::askParameters() {
  QFETCH(bool, ok);
  DesktopFrontEnd frontEnd;
  RunParameters parameters;
  parameters.targetDir = "/start dir";
  parameters.targetPattern = "*.txt";
  parameters.pairFile = "pairs.txt";
  parameters.recurse = false;
  // As the command line gives them: -i, --include twice, --pair.
  parameters.match.ignoreCase = true;
  // The second pattern contains a space, so the dialog's single field has to quote it to keep it
  // one pattern: *.h "my notes*".
  parameters.includePatterns = {"*.h", "my notes*"};
  PairList given;
  given.Add("colour", "color");
  QStringList shown;
  test::WhenShown<CParamDlg>([&](CParamDlg* dialog) {
    // Read before anything is typed, in the order in which the list is compared after the call.
    for (int id : {IDC_TARGET_DIR, IDC_TARGET_FILES, IDC_PAIR_FILE}) {
      shown << dialog->Item<QLineEdit>(id)->text();
    }
    auto* table = dialog->findChild<QTableWidget*>("pairTable");
    auto* ignoreCase = dialog->findChild<QCheckBox*>("ignoreCase");
    auto* include = dialog->findChild<QLineEdit*>("includePatterns");
    shown << table->item(0, 0)->text() << table->item(0, 1)->text()
          << (ignoreCase->isChecked() ? "-i" : "") << include->text();
    dialog->Item<QLineEdit>(IDC_TARGET_DIR)->setText("/typed dir");
    dialog->Item<QLineEdit>(IDC_TARGET_FILES)->setText("*.html");
    dialog->Item<QLineEdit>(IDC_PAIR_FILE)->setText("other pairs.txt");
    dialog->Item<QCheckBox>(IDC_RECURSE)->setChecked(true);
    table->item(0, 1)->setText("colr");
    // The second row may have no items yet, so new ones are set instead of editing text in place;
    // the table takes ownership of them.
    table->setItem(1, 0, new QTableWidgetItem("grey"));
    table->setItem(1, 1, new QTableWidgetItem("gray"));
    ignoreCase->setChecked(false);
    dialog->findChild<QCheckBox*>("wholeWord")->setChecked(true);
    include->setText("*.c");
    dialog->findChild<QLineEdit*>("excludePatterns")->setText("vendor \"old build\"");
    // Both rows make the same edits and differ only in this button, so the Cancel row shows that
    // every edit is dropped.
    dialog->Item<QPushButton>(ok ? IDOK : IDCANCEL)->click();
  });
  QCOMPARE(frontEnd.AskParameters(parameters, given), ok ? AskResult::kOk : AskResult::kCancel);
  QCOMPARE(shown, QStringList({"/start dir", "*.txt", "pairs.txt", "colour", "color", "-i",
                               "*.h \"my notes*\""}));
  QCOMPARE(parameters.targetDir, std::string(ok ? "/typed dir" : "/start dir"));
  QCOMPARE(parameters.targetPattern, std::string(ok ? "*.html" : "*.txt"));
  QCOMPARE(parameters.pairFile, std::string(ok ? "other pairs.txt" : "pairs.txt"));
  QCOMPARE(parameters.recurse, ok);
  // Starts true and is unticked in the dialog, so OK gives false and Cancel keeps true; the
  // whole-word option goes the other way.
  QCOMPARE(parameters.match.ignoreCase, !ok);
  QCOMPARE(parameters.match.word, ok);
  using Strings = std::vector<std::string>;
  // The outer parentheses are needed: the preprocessor would split the macro's arguments at the
  // commas inside the braces.
  QCOMPARE(parameters.includePatterns, (ok ? Strings{"*.c"} : Strings{"*.h", "my notes*"}));
  // The typed text vendor "old build" must come apart into two patterns, with the quotes removed
  // and the space kept.
  QCOMPARE(parameters.excludePatterns, (ok ? Strings{"vendor", "old build"} : Strings{}));
  QCOMPARE(given.searchStrings, (ok ? Strings{"colour", "grey"} : Strings{"colour"}));
  QCOMPARE(given.replaceStrings, (ok ? Strings{"colr", "gray"} : Strings{"color"}));
}

void FrontEndTest::previewRefusesWhatTheRunRefuses_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("refusal");  // the start of the terminal's words
  QTest::newRow("more than 1,000,000 pairs with the table's")
      << "limit"
      << "the pair file and --pair give more than 1,000,000 pairs, the most one run";
  // The table's pattern is named by its row, as the dialog names it at the button.
  QTest::newRow("a pattern the engine refuses") << "regex"
                                                << "Row 1 of \"Search and replace\": column 2 of "
                                                   "the pattern '(': missing closing parenthesis";
}

// The preview loads the pairs as a run does, so it refuses what the run would refuse, in its words.
void FrontEndTest::previewRefusesWhatTheRunRefuses() {
  QFETCH(QString, how);
  QFETCH(QString, refusal);
  QTemporaryDir dir;
  WriteFile(dir.filePath("t.txt"), "a");
  const QString pairFile = dir.filePath("pairs.txt");
  // Exactly 1,000,000 pairs, the most a run takes; the one pair added to the table below makes
  // 1,000,001 and tips it over the limit.
  WriteFile(pairFile, how == "limit" ? QByteArray("a b\n").repeated(1000000) : "a b\n");
  RunParameters parameters;
  parameters.targetDir = dir.path().toStdString();
  parameters.targetPattern = "t.txt";
  parameters.pairFile = pairFile.toStdString();
  // Only this row turns regular expressions on, which is what makes the lone parenthesis in the
  // table an invalid pattern.
  parameters.match.regex = how == "regex";
  PairList given;
  given.Add(how == "regex" ? "(" : "x", "y");
  DesktopFrontEnd frontEnd;
  QString shown;
  bool timedOut = false;
  test::WhenShown<CParamDlg>([&](CParamDlg* dialog) {
    // The wait begins before a million pairs are read, which takes seconds on a busy machine.
    test::WhenShown<QMessageBox>(
        [&](QMessageBox* box) {
          shown = box->text();
          box->accept();
        },
        &timedOut, 60000);
    // The box is armed before this click because it may run its own modal loop inside it. Cancel
    // then ends the dialog, so AskParameters can return.
    dialog->Item<QPushButton>(IDC_PREVIEW)->click();
    dialog->Item<QPushButton>(IDCANCEL)->click();
  });
  QCOMPARE(frontEnd.AskParameters(parameters, given), AskResult::kCancel);
  QVERIFY(!timedOut);
  QVERIFY2(shown.startsWith(refusal), qPrintable(shown));
}

// The dialog says where backups go and what the kept runs take; "Undo last run" names the run
// (when, where, how many files), puts its files back, and is not offered again for it: its copies
// are gone.
void FrontEndTest::undoLastRunNamesItOnce() {
  QTemporaryDir tree;
  const QString target = tree.filePath("proj/a.txt");
  QVERIFY(QDir(tree.path()).mkpath("proj"));
  WriteFile(target, "old old\n");
  const std::string root = BackupHistoryRoot();
  // A search from position 0 that returns 0 is a test for a prefix. It proves the state variable
  // took effect before anything is written to, or undone from, the backup root.
  QVERIFY(root.rfind(m_work.path().toStdString(), 0) == 0);
  const std::string runDir = NewRunBackupPath(root);
  RunParameters run;
  run.targetDir = tree.filePath("proj").toStdString();
  run.targetPattern = "*.txt";
  run.backupDir = runDir;
  PairList pairs;
  pairs.Add("old", "new");
  class Quiet : public RunObserver {
    void OnRunStep(const std::string&, const std::string&) override {}
    void OnRunComplete() override {}
  } quiet;
  RunWithBackup(run, pairs, quiet, {});
  // Shows that the run really changed the file; without this, finding the old content at the end
  // would prove nothing about the undo.
  QCOMPARE(ReadFile(target), QByteArray("new new\n"));

  DesktopFrontEnd frontEnd;
  RunParameters parameters;
  // The parent of the directory the run worked in, so the "proj" expected in the tool tip and the
  // question must come from the kept run and not from this field.
  parameters.targetDir = tree.path().toStdString();
  PairList given;
  QString note, toolTip, question, noteAfter;
  bool undoEnabledAfter = true;
  test::WhenShown<CParamDlg>([&](CParamDlg* dialog) {
    note = dialog->findChild<StaticText*>("backupNote")->text();
    auto* undo = dialog->Item<QPushButton>(IDC_UNDO);
    toolTip = undo->toolTip();
    test::WhenShown<QMessageBox>([&](QMessageBox* asked) {
      question = asked->text();
      // Armed before Yes closes the question. The poll takes the first visible message box, so
      // arming it earlier, with the question still up, would risk catching that one again.
      test::WhenShown<QMessageBox>([](QMessageBox* told) { told->accept(); });
      asked->button(QMessageBox::Yes)->click();
    });
    undo->click();
    // Read from the same open dialog straight after the click, so the undo has to be finished, and
    // the button and note updated, by the time the click returns.
    undoEnabledAfter = undo->isEnabled();
    noteAfter = dialog->findChild<StaticText*>("backupNote")->text();
    dialog->Item<QPushButton>(IDCANCEL)->click();
  });
  QCOMPARE(frontEnd.AskParameters(parameters, given), AskResult::kCancel);
  const QString shownRoot = QString::fromStdString(root);
  // The count of 1 holds because no earlier test leaves a backed-up run under this root; one added
  // before this test would change the text.
  QVERIFY2(
      note.startsWith("Backups go to " + shownRoot + "; the last 5 runs are kept (now 1 run, "),
      qPrintable(note));
  // The expected directory is resolved as well, so the names agree even when the temporary path
  // goes through a symbolic link.
  const QString named =
      "in " + QDir(tree.filePath("proj")).canonicalPath() + ", which changed 1 file";
  QVERIFY2(toolTip.contains(named), qPrintable(toolTip));
  QVERIFY2(question.startsWith("Put back the originals of the run of ") && question.contains(named),
           qPrintable(question));
  QCOMPARE(ReadFile(target), QByteArray("old old\n"));
  QVERIFY(!undoEnabledAfter);
  QVERIFY(!QFileInfo::exists(QString::fromStdString(runDir)));
  QCOMPARE(noteAfter, "Backups go to " + shownRoot + "; the last 5 runs are kept.");
}

void FrontEndTest::performRunStatus_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("box");  // what the box after or during the run says; empty: none
  QTest::newRow("completed") << "complete" << ExitCode(ExitStatus::kSuccess) << "";
  QTest::newRow("stopped by a file error")
      << "read-only" << ExitCode(ExitStatus::kFileError) << "t.txt";
  QTest::newRow("no file matches")
      << "no match" << ExitCode(ExitStatus::kNoMatch) << "No file matches '*.html' in ";
  QTest::newRow("no file matches, Esc quits")
      << "no match, quit" << ExitCode(ExitStatus::kNoMatch) << "No file matches '*.html' in ";
  QTest::newRow("no file matches, recursively")
      << "no match, recursive" << ExitCode(ExitStatus::kNoMatch) << " or below.";
  QTest::newRow("the pair file among the targets")
      << "pair file" << ExitCode(ExitStatus::kSuccess) << "it was left out.";
  // Asked before any file is written; Enter declines.
  QTest::newRow("the pair file's warnings, declined")
      << "warnings" << ExitCode(ExitStatus::kSuccess)
      << "p\\x1b.txt:2: warning: 'dog' after the replacement is ignored";
  QTest::newRow("the pair file's warnings, run anyway")
      << "warnings, run" << ExitCode(ExitStatus::kSuccess) << "Run anyway?";
  QTest::newRow("closed while it works") << "close" << ExitCode(ExitStatus::kInterrupted) << "";
}

// The words in "how" steer the test by their start and end: "no match, recursive" picks the
// pattern *.html and also turns recursion on. A new row's wording therefore has to fit these
// checks.
void FrontEndTest::performRunStatus() {
  QFETCH(QString, how);
  QFETCH(int, status);
  QFETCH(QString, box);
  QTemporaryDir dir;
  const QString target = dir.filePath("t.txt");
  WriteFile(target, "old old");
  if (how == "read-only") QVERIFY(::chmod(target.toLocal8Bit().constData(), 0444) == 0);
  RunParameters parameters;
  parameters.targetDir = dir.path().toStdString();
  parameters.targetPattern = how.startsWith("no match") ? "*.html" : "*.txt";
  parameters.recurse = how.endsWith("recursive");
  PairList pairs;
  pairs.Add("old", "new");
  const QString pairFile = dir.filePath("pairs.txt");
  // The pair file lies in the target directory and matches *.txt. Were it rewritten, its "old new"
  // would become "new new", which the check near the end would catch.
  if (how == "pair file") {
    WriteFile(pairFile, "old new\n");
    parameters.pairFile = pairFile.toStdString();
  }
  if (how.startsWith("warnings")) {
    // No file of this name is written: the warning is put into the list by hand, and its 2 is the
    // line number that the expected text shows after the name.
    parameters.pairFile = "p\x1b.txt";
    pairs.warnings.push_back({2, "'dog' after the replacement is ignored"});
  }
  if (how == "close") {
    // Long enough to be closed while it works.
    for (int i = 0; i < 16; ++i) {
      // 16 files of 4,000,000 bytes each; with the loop below, 31 pairs are applied to them.
      WriteFile(dir.filePath(QString("big%1.txt").arg(i)), QByteArray("old ").repeated(1000000));
    }
    for (int i = 0; i < 30; ++i) pairs.Add("o" + std::to_string(i), "x");
  }
  DesktopFrontEnd frontEnd;
  QString shownText;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  bool progressGoneFirst = false;
  QByteArray targetAtBox;
  if (!box.isEmpty()) {
    test::WhenShown<QMessageBox>([&](QMessageBox* shown) {
      shownText = shown->text();
      shownIcon = shown->icon();
      // Read while the box is still up, which shows that the question about warnings comes before
      // any replacement.
      targetAtBox = ReadFile(target);
      // Two signs show that the progress window is still there: it owns the box, or it is among
      // the visible top-level windows. Either one clears progressGoneFirst.
      auto* window = qobject_cast<CProgressDlg*>(shown->parentWidget());
      progressGoneFirst = window == nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<CProgressDlg*>(widget) != nullptr && widget->isVisible())
          progressGoneFirst = false;
      }
      if (how == "warnings, run") {
        shown->button(QMessageBox::Yes)->click();
      } else if (how.endsWith("quit")) {
        QTest::keyClick(shown, Qt::Key_Escape);
      } else {
        // Enter takes the box's default: it declines the run in the warnings row and goes back to
        // the dialog when no file matched.
        QTest::keyClick(shown, Qt::Key_Return);
      }
      if (window != nullptr) {
        // A progress window that owns the box has to be closed as well, once the box is gone.
        // Being the timer's context, a window destroyed sooner cancels the key press.
        QTimer::singleShot(20, window, [window] { QTest::keyClick(window, Qt::Key_Escape); });
      }
    });
  }
  if (how == "close") {
    test::WhenShown<CProgressDlg>([](CProgressDlg* shown) {
      // The line reads "Static" until the first step is shown, so the close comes only after the
      // run has begun.
      QTRY_VERIFY_WITH_TIMEOUT(shown->m_statusFile->text() != "Static", 5000);
      // The box that tells what the stop left.
      test::WhenShown<QMessageBox>([](QMessageBox* box) { box->accept(); });
      shown->windowHandle()->close();
    });
  }
  // As the start-up flow calls them: the warnings, the question, and the run only where it is
  // to go on.
  ExitStatus performed = ExitStatus::kSuccess;
  if (pairs.warnings.empty()) {
    performed = frontEnd.PerformRun(parameters, pairs);
  } else {
    frontEnd.ShowPairFileWarnings(parameters, pairs.warnings);
    // Declining leaves performed at kSuccess, the status the declined row expects.
    if (frontEnd.ConfirmWarnedRun(PairFileWarningsSummary(parameters.pairFile, pairs.warnings))) {
      performed = frontEnd.PerformRun(parameters, pairs);
    }
  }
  QCOMPARE(ExitCode(performed), status);
  QVERIFY2(shownText.contains(box), qPrintable(shownText));
  // Enter in the box after a run that found nothing goes back to the dialog.
  const bool back = how.startsWith("no match") && !how.endsWith("quit");
  QVERIFY2(frontEnd.BackToParameters() == back, qPrintable(shownText));
  // The answer is good for one reading: asking again must give false even after a true, or a
  // caller that loops on it would reopen the dialog.
  QVERIFY(!frontEnd.BackToParameters());
  if (how.startsWith("no match")) {
    QCOMPARE(shownIcon, QMessageBox::Information);
    QVERIFY(progressGoneFirst);
    QVERIFY2(shownText.contains(dir.path()), qPrintable(shownText));
    QCOMPARE(shownText.contains("or below"), parameters.recurse);
  }
  if (how == "pair file") {
    QVERIFY2(shownText.contains(pairFile), qPrintable(shownText));
    QCOMPARE(ReadFile(pairFile), QByteArray("old new\n"));
  }
  if (how.startsWith("warnings")) {
    QVERIFY(progressGoneFirst);
    QCOMPARE(targetAtBox, QByteArray("old old"));
  }
  // The closed run is left out because how far it got before the stop depends on timing.
  if (how != "close") {
    const bool rewritten = how == "complete" || how == "pair file" || how == "warnings, run";
    QCOMPARE(ReadFile(target), QByteArray(rewritten ? "new new" : "old old"));
  }
}

void FrontEndTest::usablePlatforms_data() {
  QTest::addColumn<QString>("display");
  QTest::addColumn<QString>("wayland");  // "live" names a listening socket
  QTest::addColumn<QString>("session");
  QTest::addColumn<QString>("requested");
  QTest::addColumn<QStringList>("plugins");
  QTest::addColumn<QString>("expected");
  // These become file names in the plugin directory; a platform counts as installed by its file
  // there.
  const QStringList all{"libqxcb.so", "libqwayland-generic.so", "libqoffscreen.so"};
  const QStringList noWayland{"libqxcb.so", "libqoffscreen.so"};
  auto row = [](const char* name, const char* display, const char* wayland, const char* session,
                const char* requested, const QStringList& plugins, const char* expected) {
    QTest::newRow(name) << QString(display) << QString(wayland) << QString(session)
                        << QString(requested) << plugins << QString(expected);
  };
  row("no display set", "", "", "", "", all, "");
  row("X display nobody serves", ":97", "", "", "", all, "");
  row("Wayland socket missing", "", "wayland-97", "", "", all, "");
  row("Wayland", "", "live", "wayland", "", all, "wayland");
  row("Wayland by absolute path", "", "live-absolute", "", "", all, "wayland");
  row("Wayland without its plugin", "", "live", "", "", noWayland, "");
  // The offscreen plugin is present and the socket is live, yet the result is empty: a platform
  // without a visible window is of no use here.
  row("user asks for a platform that shows nothing", "", "live", "", "offscreen;minimal", all, "");
  row("user asks for another platform", "", "live", "", "vnc", all + QStringList{"libqvnc.so"},
      "vnc");
  // xcb has its plugin but nobody serves display :97, so it is dropped; wayland has both plugin
  // and socket, so it stays, together with its option.
  row("user's list loses what cannot work", ":97", "live", "", "xcb;wayland:option", all,
      "wayland:option");
  // Differs from the vnc row above only in the missing libqvnc.so, so the plugin file alone
  // decides.
  row("user asks for a missing plugin", "", "live", "", "vnc", all, "");
}

void FrontEndTest::usablePlatforms() {
  QFETCH(QString, display);
  QFETCH(QString, wayland);
  QFETCH(QString, session);
  QFETCH(QString, requested);
  QFETCH(QStringList, plugins);
  QFETCH(QString, expected);
  QTemporaryDir runtime;
  QTemporaryDir pluginDir;
  // The files are empty, so the expected results can rest only on their names and not on loading
  // them.
  for (const QString& plugin : plugins) WriteFile(pluginDir.filePath(plugin), "");
  // Listens in every row; the row's values decide whether the check is pointed at it. Declared
  // after the directory, it is closed before the directory is removed.
  const ListeningSocket compositor(runtime.filePath("wayland-test").toStdString());
  QVERIFY(compositor.ok());

  DisplayEnvironment environment;
  environment.display = display.toStdString();
  // "live" gives a bare name to be looked up in the runtime directory and "live-absolute" the full
  // path; any other value, such as wayland-97, is passed on as it is and names no socket there.
  environment.waylandDisplay = wayland == "live" ? "wayland-test"
                               : wayland == "live-absolute"
                                   ? runtime.filePath("wayland-test").toStdString()
                                   : wayland.toStdString();
  environment.runtimeDir = runtime.path().toStdString();
  environment.sessionType = session.toStdString();
  environment.requestedPlatform = requested.toStdString();
  // The first directory does not exist, so the search must go on to the next one instead of giving
  // up.
  environment.pluginDirs = {"/nonexistent", pluginDir.path().toStdString()};
  QCOMPARE(QString::fromStdString(UsablePlatforms(environment)), expected);
}

// Supplies main with the application object that widgets and the polling timers need. The moc file
// is included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FrontEndTest)
#include "FrontEndTest.moc"
