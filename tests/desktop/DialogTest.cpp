// The usage and parameter dialogs, and the progress window's template: what the loader builds
// from each template, and how the two dialogs end and exchange their values.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/base/Path.h"
#include "dialogs/Dialog.h"
#include "dialogs/ParamDlg.h"
#include "dialogs/PathField.h"
#include "dialogs/PreviewDlg.h"
#include "dialogs/StaticText.h"
#include "dialogs/UsageDlg.h"
#include "res/Resource.h"
#include "tests/desktop/ModalHelper.h"
#include "tests/desktop/ScopedFont.h"

using namespace mirevo;
using namespace mirevo::res;

namespace {

// The two button kinds differ only in whether Qt must report the button as the default one.
enum class Kind { kDefButton, kButton, kCheck, kEdit, kStatic };

// One control as the template states it, with place and size in dialog units, not pixels. The rows
// below fill it by position, so the order of the fields must stay.
struct Expected {
  Kind kind;
  int id;
  const char* text;
  int x, y, cx, cy;
};

using ExpectedControls = std::vector<Expected>;
using IdList = std::vector<int>;

// Rounds to the nearest whole number, halves upwards, for values that are not negative. Round(50,
// 7, 4) is (350 + 2) / 4 = 88, for an exact 87.5. With it, a horizontal dialog unit is a quarter
// of the mean letter width and a vertical one an eighth of the font height.
int Round(int value, int numerator, int denominator) {
  return (value * numerator + denominator / 2) / denominator;
}

// Check boxes take the button branch. A widget of another kind gives an empty text, which matches
// only a row that expects none.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

// Makes `shown` the active window, as a user's click would; when it cannot be, ends it with -2,
// which no comparison of the result accepts.
bool Activate(CDialog* shown) {
  shown->activateWindow();
  if (QTest::qWaitForWindowActive(shown)) return true;
  shown->EndDialog(-2);
  return false;
}

// Types `prefix` into `edit` until its completer lists names, and returns the list. The names
// arrive from a thread of the file-system model; each keystroke asks again.
QAbstractItemView* TypeUntilNamesShow(QLineEdit* edit, const QString& prefix = "al") {
  edit->setFocus();
  QAbstractItemView* list = edit->completer()->popup();
  QElapsedTimer waited;
  waited.start();
  while (!list->isVisible() && waited.elapsed() < 10000) {
    edit->clear();
    QTest::keyClicks(edit, prefix);
    if (QTest::qWaitFor([&] { return list->isVisible(); }, 100)) break;
  }
  return list;
}

// A run over `fixture` holding one file, a.txt, with "colour" in it.
RunParameters OneColourFile(const QTemporaryDir& fixture) {
  QFile file(fixture.filePath("a.txt"));
  if (file.open(QIODevice::WriteOnly)) file.write("colour\n");
  RunParameters parameters;
  parameters.targetDir = fixture.path().toStdString();
  parameters.targetPattern = "*.txt";
  return parameters;
}

// Types `text` a key at a time into whatever has the focus, as a keyboard does: the first key
// into a table opens a cell's editor, which takes the keys after it.
void TypeToFocus(const QString& text) {
  for (const QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
}

// Ends `shown` as `how` says ("ok", "enter", "esc" or "close"), or with -3 when it stays up.
void EndAs(CDialog* shown, const QString& how) {
  // At most one of these four branches runs. A `how` that matches none does nothing here, so a
  // caller that has already ended the dialog its own way can still use the last line as a guard.
  if (how == "ok") QTest::mouseClick(shown->Item<QPushButton>(IDOK), Qt::LeftButton);
  // The key goes to whatever holds the focus, as a real one would, so the dialog's own handling of
  // Enter and Esc is part of the test.
  if (how == "enter") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  if (how == "esc") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  if (how == "close") shown->windowHandle()->close();
  // Without this, a dialog that ignored the action would keep DoModal waiting. The -3 comes back
  // as its result and fails the comparison there.
  if (shown->isVisible()) shown->EndDialog(-3);
}

}  // namespace

// Qt Test keeps table values in its meta-type system, so both types must be declared before
// addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ExpectedControls)
Q_DECLARE_METATYPE(IdList)

class DialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_state;

 private slots:
  // The preview keeps its size in the state directory: a private one, not the user's.
  void initTestCase() {
    QVERIFY(m_state.isValid());
    QVERIFY(qputenv("XDG_STATE_HOME", m_state.path().toLocal8Bit()));
  }
  void templateLayout_data();
  void templateLayout();
  void tabOrderAndInitialFocus_data();
  void tabOrderAndInitialFocus();
  void textLinesFitTheirFont_data();
  void textLinesFitTheirFont();
  void windowHasOnlyACloseBox();
  void staticTextIsPlainAndWhole();

  void paramDrops_data();
  void paramDrops();
  void paramCompletes_data();
  void paramCompletes();
  void paramEnterWithCompletionList_data();
  void paramEnterWithCompletionList();
  void paramPairRowsFromTheKeyboard();
  void paramRegexRefusedAtOk_data();
  void paramRegexRefusedAtOk();
  void paramToolTipWhenClipped();
  void paramExchange_data();
  void paramExchange();
  void paramKeepsUndecodableBytes();
  void paramEndings_data();
  void paramEndings();
  void usageEndings_data();
  void usageEndings();

  void paramFieldsGrowWithTheWindow_data();
  void paramFieldsGrowWithTheWindow();
  void paramAdditionsTabOrder();
  void paramInitialFocus_data();
  void paramInitialFocus();
  void paramMnemonics();
  void paramElidesLongPathInTheMiddle();
  void paramClickWhileCompletionOpen();
  void paramPreviewBackOrRun_data();
  void paramPreviewBackOrRun();
  void previewListsChangesAndRefusals();
  void previewListsPairFileWarnings();
  void previewGroupsCountsAndKeepsItsSize();
  void previewColoursReadable_data();
  void previewColoursReadable();
  void additionsTextWhole_data();
  void additionsTextWhole();
};

void DialogTest::templateLayout_data() {
  QTest::addColumn<int>("templateId");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("cx");
  QTest::addColumn<int>("cy");
  QTest::addColumn<ExpectedControls>("controls");

  QTest::newRow("usage")
      << IDD_USAGE << "Usage" << 221 << 129
      << ExpectedControls{
             {Kind::kDefButton, 1, "OK", 87, 101, 50, 14},
             {Kind::kStatic, -1, "mirevo [path][sourcefilename] [path][stringfilename] [-r]", 9, 8,
              205, 11},
             {Kind::kStatic, -1, "sourcefilename: any ascii file (.txt, .html etc.)", 9, 26, 205,
              8},
             {Kind::kStatic, -1, "stringfilename: an ascii file containing any number of", 9, 35,
              205, 8},
             {Kind::kStatic, -1, "pairs of strings that are to be replaced, one pair on each", 9,
              44, 205, 9},
             {Kind::kStatic, -1, "line, original string first, replacement string second,", 9, 53,
              205, 9},
             {Kind::kStatic, -1, "separated by any number of spaces.", 9, 70, 205, 9},
             {Kind::kStatic, -1, "r-switch: replace recursively in dirs below current dir.", 9, 80,
              205, 9},
         };
  QTest::newRow("params") << IDD_PARAMS << "Please supply parameter" << 209 << 106
                          << ExpectedControls{
                                 {Kind::kDefButton, 1, "OK", 40, 80, 50, 14},
                                 {Kind::kButton, 2, "Cancel", 115, 80, 50, 14},
                                 {Kind::kCheck, 1004, "Recurse into subdirectories", 5, 45, 106, 8},
                                 {Kind::kEdit, 1005, "", 90, 20, 113, 11},
                                 {Kind::kStatic, -1, "Target file(s):", 5, 20, 54, 10},
                                 {Kind::kEdit, 1006, "", 90, 60, 114, 11},
                                 {Kind::kStatic, -1, "Replace-String File:", 5, 60, 78, 10},
                                 {Kind::kStatic, -1, "[Wildcards allowed]", 5, 30, 80, 9},
                                 {Kind::kEdit, 1007, "", 90, 5, 113, 11},
                                 {Kind::kStatic, -1, "Target directory:", 5, 5, 54, 10},
                             };
  QTest::newRow("progress") << IDD_PROGRESS << "Replacing strings - mirevo" << 185 << 92
                            << ExpectedControls{
                                   {Kind::kStatic, -1, "Replacing strings... please wait.", 38, 9,
                                    100, 8},
                                   {Kind::kStatic, 1001, "Static", 5, 34, 173, 7},
                                   {Kind::kStatic, 1002, "Static", 5, 49, 175, 9},
                               };
}

void DialogTest::templateLayout() {
  QFETCH(int, templateId);
  QFETCH(QString, caption);
  QFETCH(int, cx);
  QFETCH(int, cy);
  QFETCH(ExpectedControls, controls);

  // The base class is built straight from the template, without CParamDlg, so only the template's
  // own controls are counted and the window has a fixed size.
  CDialog dialog(templateId);
  QCOMPARE(dialog.windowTitle(), caption);

  // Dialog units from the dialog's own font: h is the mean width of A-Z a-z, v the font height.
  const QFontMetrics metrics(dialog.font());
  // Averages over the 52 letters and rounds: a total of 338 pixels gives (338 + 26) / 52 = 7.
  const int h = Round(
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), 1, 52);
  const int v = metrics.height();
  QVERIFY(h > 0 && v > 0);
  // With h 7 and v 14, the 209 by 106 units of the parameter dialog become 366 by 186 pixels.
  QCOMPARE(dialog.size(), QSize(Round(cx, h, 4), Round(cy, v, 8)));
  QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

  const auto& built = dialog.Controls();
  // Must come before the loop, which indexes `built` by the length of the expected list.
  QCOMPARE(built.size(), controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const Expected& want = controls[i];
    const auto& [id, widget] = built[i];
    // Names the control by its place, counted from 1, and its text, because the id -1 would not
    // tell the texts apart.
    const QByteArray where = QByteArray::number(static_cast<int>(i + 1)) + ": " + want.text;
    QVERIFY2(id == want.id, where);
    QVERIFY2(widget->isVisibleTo(&dialog), where);
    QCOMPARE(TextOf(widget), QString::fromUtf8(want.text));
    QCOMPARE(widget->font(), dialog.font());
    const QRect rect = widget->geometry();
    QCOMPARE(rect.topLeft(), QPoint(Round(want.x, h, 4), Round(want.y, v, 8)));
    // Example for a font 13 pixels high: 7 units give 11 pixels, so the line must grow to between
    // 13 and 15. For 11 units, which give 18, both bounds are 18 and the height must match
    // exactly.
    if (want.kind == Kind::kStatic) {
      // A line lower than its font grows to the font's height.
      QVERIFY2(rect.height() >= std::max(Round(want.cy, v, 8), v) &&
                   rect.height() <= std::max(Round(want.cy, v, 8), v + 2),
               where);
    } else {
      QCOMPARE(rect.height(), Round(want.cy, v, 8));
    }
    const int width = Round(want.cx, h, 4);
    switch (want.kind) {
      case Kind::kDefButton:
      case Kind::kButton: {
        auto* button = qobject_cast<QPushButton*>(widget);
        QVERIFY2(button != nullptr, where);
        QCOMPARE(button->isDefault(), want.kind == Kind::kDefButton);
        QCOMPARE(rect.width(), width);
        break;
      }
      case Kind::kCheck:
        QVERIFY2(qobject_cast<QCheckBox*>(widget) != nullptr, where);
        QCOMPARE(rect.width(), width);
        break;
      case Kind::kEdit: {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        QVERIFY2(edit != nullptr, where);
        QVERIFY(edit->hasFrame());
        // A QLineEdit stops at 32767 characters unless told otherwise, which would cut a longer
        // text without notice.
        QVERIFY(edit->maxLength() >= std::numeric_limits<int>::max());
        QCOMPARE(rect.width(), width);
        break;
      }
      case Kind::kStatic: {
        auto* label = qobject_cast<QLabel*>(widget);
        QVERIFY2(label != nullptr, where);
        // By default a QLabel guesses whether its text is markup, and a name such as "<b>" would
        // then vanish from view.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->alignment() & Qt::AlignLeft);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // A text wider than its rectangle in this font may widen it just enough, never more.
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        // With h 7, 80 units are 140 pixels. A text needing 133 must keep the 140, while one
        // needing 150 may have anything from 140 to 150.
        QVERIFY2(rect.width() == width || (rect.width() > width && rect.width() <= needed), where);
        break;
      }
    }
  }
  // Widened texts run into nothing: no two controls overlap, none leaves the window.
  for (std::size_t i = 0; i < built.size(); ++i) {
    QVERIFY(dialog.rect().contains(built[i].second->geometry()));
    // Starting at i + 1 compares each pair once and no control with itself.
    for (std::size_t j = i + 1; j < built.size(); ++j) {
      QVERIFY2(
          !built[i].second->geometry().intersects(built[j].second->geometry()),
          QByteArray::number(static_cast<int>(i)) + "/" + QByteArray::number(static_cast<int>(j)));
    }
  }
}

void DialogTest::tabOrderAndInitialFocus_data() {
  QTest::addColumn<int>("templateId");
  QTest::addColumn<IdList>("order");
  // Each list begins with the control focused at first and ends with the same one again, which
  // proves that Tab comes round. The usage dialog has a single stop, so OK follows OK.
  QTest::newRow("usage") << IDD_USAGE << IdList{IDOK, IDOK};
  QTest::newRow("params") << IDD_PARAMS
                          << IdList{IDOK,          IDCANCEL,       IDC_RECURSE, IDC_TARGET_FILES,
                                    IDC_PAIR_FILE, IDC_TARGET_DIR, IDOK};
  // An empty list means that no control of the progress window may take the focus.
  QTest::newRow("progress") << IDD_PROGRESS << IdList{};
}

void DialogTest::tabOrderAndInitialFocus() {
  QFETCH(int, templateId);
  QFETCH(IdList, order);
  CDialog dialog(templateId);
  // The checks stand after DoModal and not in the callback: a failing QVERIFY would only leave the
  // callback, with the dialog still open. So the callback just records what it sees in these
  // variables.
  std::vector<int> seen;
  bool centred = false;
  bool timedOut = false;
  // The callback has to be handed over before DoModal, which returns only when the dialog has
  // ended. It runs while the dialog is up and must end it on every path.
  test::WhenShown<CDialog>(
      [&](CDialog* shown) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The frame counts as part of the window. Two pixels of play, across and down together,
        // allow for halves lost in rounding.
        centred = (shown->frameGeometry().center() - area.center()).manhattanLength() <= 2;
        if (!Activate(shown)) return;
        for (std::size_t i = 0; i < order.size(); ++i) {
          QWidget* focus = QApplication::focusWidget();
          // Stays 0 if the focus is on something that is not a control of the dialog, and 0 is in
          // none of the expected lists.
          int id = 0;
          for (const auto& [controlId, widget] : shown->Controls()) {
            if (widget == focus) id = controlId;
          }
          seen.push_back(id);
          // Pressed after recording, so the first entry is the initial focus and not the stop
          // after it.
          QTest::keyClick(focus, Qt::Key_Tab);
        }
        // With an empty order the loop above has done nothing. Any control found with the focus is
        // recorded here and makes the final comparison fail.
        if (order.empty()) {
          for (const auto& [id, widget] : shown->Controls()) {
            if (widget->hasFocus()) seen.push_back(id);
          }
        }
        shown->EndDialog(IDCANCEL);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDCANCEL);
  QVERIFY(!timedOut);
  QVERIFY(centred);
  QCOMPARE(seen, order);
}

void DialogTest::textLinesFitTheirFont_data() {
  QTest::addColumn<int>("templateId");
  QTest::addColumn<int>("pixelSize");
  // The desktop font at scale 1, 1.5 and 2.
  for (const int size : {11, 16, 22}) {
    const QByteArray px = " " + QByteArray::number(size) + "px";
    QTest::newRow("progress" + px) << IDD_PROGRESS << size;
    QTest::newRow("params" + px) << IDD_PARAMS << size;
    QTest::newRow("usage" + px) << IDD_USAGE << size;
  }
}

// Every text line is tall enough for its font's descenders, and a line grown for them overlaps
// nothing.
void DialogTest::textLinesFitTheirFont() {
  QFETCH(int, templateId);
  QFETCH(int, pixelSize);
  // The application font is changed only around the constructor. It is restored before the first
  // check, because a failing QVERIFY leaves the function at once and the tests after it would run
  // with the wrong font.
  const QFont saved = QApplication::font();
  QFont font = saved;
  font.setPixelSize(pixelSize);
  QApplication::setFont(font);
  CDialog dialog(templateId);
  QApplication::setFont(saved);
  const auto& built = dialog.Controls();
  const DialogBaseUnits units = dialog.BaseUnits();
  for (std::size_t i = 0; i < built.size(); ++i) {
    auto* label = qobject_cast<StaticText*>(built[i].second);
    // Buttons and edits are skipped as the line under test, though a grown line is still checked
    // against them further down.
    if (label == nullptr) continue;
    const QByteArray where = QByteArray::number(static_cast<int>(i));
    label->setText("gjpqy");
    const QFontMetrics metrics = label->fontMetrics();
    // The bounding rectangle counts from the baseline, so the ascent is added to count from the
    // top of the line. bottom() is the last row with ink: with an ascent of 12 and a bottom of 3
    // it is row 15, and the height must exceed 15.
    const int inkBottom = metrics.ascent() + metrics.boundingRect("gjpqy").bottom();
    QVERIFY2(label->contentsRect().height() >= metrics.ascent() + metrics.descent(), where);
    QVERIFY2(label->contentsRect().height() > inkBottom, where);
    // Relies on Controls() and the template's list running in step, so that i means the same
    // control in both.
    const int templateHeight = Round(dialog.Template()->controls[i].cy, units.v, 8);
    // A line that kept the template's height has not grown, so only the others need the checks for
    // room.
    if (label->height() == templateHeight) continue;
    QVERIFY2(dialog.rect().contains(label->geometry()), where);
    for (std::size_t j = 0; j < built.size(); ++j) {
      QVERIFY2(j == i || !label->geometry().intersects(built[j].second->geometry()),
               where + "/" + QByteArray::number(static_cast<int>(j)));
    }
  }
}

void DialogTest::windowHasOnlyACloseBox() {
  CParamDlg dialog;
  const Qt::WindowFlags flags = dialog.windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowTitleHint);
  // Qt may add window buttons of its own for a dialog, so each unwanted one is checked for absence
  // by name.
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
  QVERIFY(!dialog.windowIcon().isNull());
  // availableSizes shows that the icon holds a picture of just this size. The pixmap check then
  // shows that asking for the size returns it, as QIcon does not enlarge a smaller one.
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    QVERIFY2(dialog.windowIcon().availableSizes().contains(QSize(size, size)),
             QByteArray::number(size));
    QCOMPARE(dialog.windowIcon().pixmap(size).size(), QSize(size, size));
  }
}

void DialogTest::staticTextIsPlainAndWhole() {
  StaticText label;
  label.resize(400, 20);
  label.setText("<b>bold</b> & <i>x</i>");
  // Neither the tags nor the ampersand may be interpreted: a label that reads markup would show
  // bold text, and one that reads mnemonics would swallow the "&".
  QCOMPARE(label.ShownText(), QString("<b>bold</b> & <i>x</i>"));
  // A path much too long keeps its beginning and its file name.
  label.resize(120, 20);
  // Narrowed and told to cut in the middle, the label must drop some of the 200 letters between
  // both ends. text() would still give the full path, so the test asks for what is drawn.
  label.SetElideMode(Qt::ElideMiddle);
  const QString path = "/home/user/" + QString(200, 'd') + "/report-final.txt";
  label.setText(path);
  const QString shown = label.ShownText();
  QVERIFY(shown.startsWith("/h"));
  QVERIFY(shown.endsWith(".txt"));
  QVERIFY(shown.size() < path.size());
}

// The fields start as "old", "old" and "old.rep", so an expected value that still reads that way
// means the drop must not touch that field.
void DialogTest::paramDrops_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QString>("dropped");  // relative to the fixture; "http:" for a web address
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<QString>("dir");  // the three fields afterwards ("=" for the fixture itself)
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("pairs");
  // Turns the plain literals into QString, since the value streamed into a row must have exactly
  // the type of its column.
  const auto row = [](const char* name, int field, const char* dropped, bool accepted,
                      const char* dir, const char* pattern, const char* pairs) {
    QTest::newRow(name) << field << QString(dropped) << accepted << QString(dir) << QString(pattern)
                        << QString(pairs);
  };
  row("folder on the directory", IDC_TARGET_DIR, "site", true, "=/site", "old", "old.rep");
  row("file on the directory: its folder and its name", IDC_TARGET_DIR, "site/index.html", true,
      "=/site", "index.html", "old.rep");
  row("file on the pattern: its folder and its name", IDC_TARGET_FILES, "site/index.html", true,
      "=/site", "index.html", "old.rep");
  row("file on the pair file", IDC_PAIR_FILE, "pairs.rep", true, "old", "old", "=/pairs.rep");
  row("folder on the pair file refused", IDC_PAIR_FILE, "site", false, "old", "old", "old.rep");
  row("web address refused", IDC_TARGET_DIR, "http:", false, "old", "old", "old.rep");
  // No file of this name is made in the fixture, so the drop carries a well-formed local address
  // with nothing behind it.
  row("missing file refused", IDC_PAIR_FILE, "gone.rep", false, "old", "old", "old.rep");
}

// A file manager's drop: the fields it fills, and nothing at all for what a field cannot take.
void DialogTest::paramDrops() {
  QFETCH(int, field);
  QFETCH(QString, dropped);
  QFETCH(bool, accepted);
  QFETCH(QString, dir);
  QFETCH(QString, pattern);
  QFETCH(QString, pairs);
  QTemporaryDir fixture;
  QVERIFY(QDir(fixture.path()).mkpath("site"));
  // Empty files are enough, as a drop only looks at names and at what kind of thing they are.
  for (const char* name : {"site/index.html", "pairs.rep"}) {
    QFile file(fixture.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  CParamDlg dialog;
  dialog.m_strTargetDir = "old";
  dialog.m_strTargetFiles = "old";
  dialog.m_strPairFile = "old.rep";
  bool timedOut = false;
  bool dropAccepted = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        QMimeData data;
        // "http:" is a mark for the web address. Any other value is a path below the fixture,
        // turned into a file address as a file manager would send it.
        data.setUrls({dropped == "http:" ? QUrl("http://example.org/pairs.rep")
                                         : QUrl::fromLocalFile(fixture.filePath(dropped))});
        QWidget* target = shown->GetDlgItem(field);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Qt sends no drop to a widget that refused the drag, so neither does the test. A refusal
        // at this stage leaves dropAccepted false, as the refused rows expect.
        if (enter.isAccepted()) {
          QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
          QApplication::sendEvent(target, &drop);
          dropAccepted = drop.isAccepted();
        }
        // Enter ends the dialog as OK, which is what carries the fields into the members compared
        // below. A refused drop must leave this working too.
        QTest::keyClick(shown, Qt::Key_Return);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(!timedOut);
  QCOMPARE(dropAccepted, accepted);
  // Takes a copy, so the fetched value stays as it is. "=/site" becomes the fixture's path
  // followed by "/site", and a value without "=" passes unchanged.
  const auto expand = [&](QString value) { return value.replace("=", fixture.path()); };
  QCOMPARE(QString::fromStdString(dialog.m_strTargetDir), expand(dir));
  QCOMPARE(QString::fromStdString(dialog.m_strTargetFiles), expand(pattern));
  QCOMPARE(QString::fromStdString(dialog.m_strPairFile), expand(pairs));
}

void DialogTest::paramCompletes_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<bool>("absolute");
  QTest::addColumn<QStringList>("offered");
  // "alps.rep" matches the prefix but is a file, so only the pair file's row offers it. "beta" is
  // in the fixture to show that names outside the prefix stay out.
  QTest::newRow("directory, absolute") << IDC_TARGET_DIR << true << QStringList{"alpha"};
  QTest::newRow("directory, relative") << IDC_TARGET_DIR << false << QStringList{"alpha"};
  QTest::newRow("pair file, relative")
      << IDC_PAIR_FILE << false << QStringList{"alpha", "alps.rep"};
}

// Completion offers what exists under the typed prefix, directories only for the directory, and
// a relative prefix completes to a relative path.
void DialogTest::paramCompletes() {
  QFETCH(int, field);
  QFETCH(bool, absolute);
  QFETCH(QStringList, offered);
  QTemporaryDir fixture;
  QVERIFY(QDir(fixture.path()).mkpath("alpha"));
  QVERIFY(QDir(fixture.path()).mkpath("beta"));
  QFile file(fixture.filePath("alps.rep"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  const QString saved = QDir::currentPath();
  QVERIFY(QDir::setCurrent(fixture.path()));
  CParamDlg dialog;
  auto* edit = dialog.Item<QLineEdit>(field);
  QCompleter* completer = edit->completer();
  QVERIFY(completer != nullptr);
  const QString prefix = absolute ? fixture.filePath("al") : QString("al");
  edit->setText(prefix);
  QStringList completions, seen;
  // The file-system model reads directories on a thread of its own: asked again until all came.
  (void)QTest::qWaitFor(
      [&] {
        completer->setCompletionPrefix(prefix);
        completions.clear();
        for (int row = 0; completer->setCurrentRow(row); ++row) {
          completions << completer->currentCompletion();
        }
        seen.clear();
        for (const QString& completion : completions) {
          seen << (absolute ? QDir(fixture.path()).relativeFilePath(completion) : completion);
        }
        seen.sort();
        return seen == offered;
      },
      10000);
  QVERIFY(QDir::setCurrent(saved));
  QCOMPARE(seen, offered);
  // What the field receives, in whatever order the model has sorted the names by now: a relative
  // prefix stays relative.
  QVERIFY(completions.contains(absolute ? fixture.filePath("alpha") : "alpha"));
}

void DialogTest::paramEnterWithCompletionList_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("choose");
  QTest::addColumn<QString>("pairs");
  QTest::addColumn<bool>("okAtOnce");
  QTest::newRow("two names, none chosen: Enter closes the list on what was typed")
      << "al" << false << "al" << false;
  QTest::newRow("a name chosen: Enter takes it") << "al" << true << "alpha" << false;
  QTest::newRow("one name listed: Enter takes it") << "alph" << false << "alpha" << false;
  QTest::newRow("the field holds a name listed: Enter is OK")
      << "alpha" << false << "alpha" << true;
}

// Enter in an open list of completions answers the list only: the dialog stays open with the
// field as the list left it, and only the next Enter is OK; where the field already holds one of
// the names listed, there is nothing to take and Enter is OK at once.
void DialogTest::paramEnterWithCompletionList() {
  QFETCH(QString, typed);
  QFETCH(bool, choose);
  QFETCH(QString, pairs);
  QFETCH(bool, okAtOnce);
  QTemporaryDir fixture;
  QVERIFY(QDir(fixture.path()).mkpath("alpha"));
  QFile file(fixture.filePath("alps.rep"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  const QString saved = QDir::currentPath();
  QVERIFY(QDir::setCurrent(fixture.path()));
  CParamDlg dialog;
  bool timedOut = false;
  bool listShown = false;
  bool openAfterEnter = false;
  bool listClosed = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        auto* edit = shown->Item<QLineEdit>(IDC_PAIR_FILE);
        QAbstractItemView* list = TypeUntilNamesShow(edit, typed);
        listShown = list->isVisible();
        if (choose) {
          // Down takes the first name: both must be listed, which the file system model may
          // still be reading.
          QTRY_COMPARE(list->model()->rowCount(), 2);
          QTest::keyClick(list, Qt::Key_Down);
        }
        QTest::keyClick(list, Qt::Key_Return);
        openAfterEnter = shown->isVisible();
        listClosed = !list->isVisible();
        if (shown->isVisible()) QTest::keyClick(edit, Qt::Key_Return);
        if (shown->isVisible()) shown->EndDialog(-3);
      },
      &timedOut);
  const int result = dialog.DoModal();
  QVERIFY(QDir::setCurrent(saved));
  QVERIFY(!timedOut);
  QVERIFY(listShown);
  QCOMPARE(openAfterEnter, !okAtOnce);
  QVERIFY(listClosed);
  QCOMPARE(result, IDOK);
  QCOMPARE(QString::fromStdString(dialog.m_strPairFile), pairs);
}

// The table of pairs from the keyboard alone: typing into the last row adds a pair, Tab goes to
// its replacement, Insert adds a row and Delete removes one; a row with a replacement but no
// search string keeps the dialog open behind a box, with the focus on that row.
void DialogTest::paramPairRowsFromTheKeyboard() {
  CParamDlg dialog;
  bool timedOut = false;
  bool boxTimedOut = true;
  QString refusal;
  int rowsBeforeDelete = 0;
  int focusRow = -1;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        auto* table = shown->findChild<QTableWidget*>("pairTable");
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentCell(0, 0);
        TypeToFocus("parse_cfg");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        TypeToFocus("parse_config");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The cell takes the text and hands the focus back once the key has been handled.
        QTRY_COMPARE(QApplication::focusWidget(), table);
        // The second row, added by the first; Insert puts an empty one above it.
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Left);
        TypeToFocus("cat");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The cell takes the text and hands the focus back once the key has been handled.
        QTRY_COMPARE(QApplication::focusWidget(), table);
        QTest::keyClick(table, Qt::Key_Insert);
        QTest::keyClick(table, Qt::Key_Right);
        TypeToFocus("dog");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The cell takes the text and hands the focus back once the key has been handled.
        QTRY_COMPARE(QApplication::focusWidget(), table);
        test::WhenShown<QMessageBox>(
            [&](QMessageBox* box) {
              refusal = box->text();
              box->accept();
            },
            &boxTimedOut, 3000);
        shown->Item<QPushButton>(IDOK)->click();
        focusRow = shown->focusWidget() == table ? table->currentRow() : -1;
        rowsBeforeDelete = table->rowCount();
        QTest::keyClick(table, Qt::Key_Delete);
        QTest::keyClick(shown->Item<QPushButton>(IDOK), Qt::Key_Return);
        if (shown->isVisible()) shown->EndDialog(-3);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(!timedOut);
  QVERIFY(!boxTimedOut);
  QVERIFY2(refusal.contains("Row 2") && refusal.contains("no search string"), qPrintable(refusal));
  QCOMPARE(focusRow, 1);
  QCOMPARE(rowsBeforeDelete, 4);  // the three rows typed and the empty one after them
  using Strings = std::vector<std::string>;
  QCOMPARE(dialog.m_pairs.searchStrings, (Strings{"parse_cfg", "cat"}));
  QCOMPARE(dialog.m_pairs.replaceStrings, (Strings{"parse_config", ""}));
}

// A path too long for its field is shown whole in the tool tip; one that fits has none.
void DialogTest::paramToolTipWhenClipped() {
  CParamDlg dialog;
  for (const int id : {IDC_TARGET_DIR, IDC_TARGET_FILES, IDC_PAIR_FILE}) {
    auto* edit = dialog.Item<QLineEdit>(id);
    const QString longPath = "/srv/" + QString(120, 'x') + "/pairs.rep";
    edit->setText(longPath);
    QCOMPARE(edit->toolTip(), longPath);
    // A short text after the long one shows that the tool tip is taken away again, not merely set
    // once.
    edit->setText("a.rep");
    QCOMPARE(edit->toolTip(), QString());
  }
}

void DialogTest::paramExchange_data() {
  QTest::addColumn<QByteArray>("dir");
  QTest::addColumn<QByteArray>("files");
  QTest::addColumn<QByteArray>("pairs");
  QTest::addColumn<bool>("recurse");
  QTest::newRow("all empty") << QByteArray() << QByteArray() << QByteArray() << false;
  QTest::newRow("plain") << QByteArray("/srv/www") << QByteArray("*.html")
                         << QByteArray("pairs.txt") << true;
  // Spaces at either end are part of a file name, so nothing may be trimmed on the way through the
  // dialog.
  QTest::newRow("spaces kept whole")
      << QByteArray("  /my docs/old site ") << QByteArray(" a b?.txt ")
      << QByteArray("my pairs.txt  ") << false;
  // The bytes are valid UTF-8 with two accented letters. The markup and the "&amp;" must come back
  // as typed, not decoded.
  QTest::newRow("utf-8 and markup") << QByteArray("/tmp/\xc3\xa9t\xc3\xa9") << QByteArray("<b>*")
                                    << QByteArray("&amp;.txt") << true;
}

void DialogTest::paramExchange() {
  QFETCH(QByteArray, dir);
  QFETCH(QByteArray, files);
  QFETCH(QByteArray, pairs);
  QFETCH(bool, recurse);

  // Into the controls: what the caller set is shown.
  CParamDlg dialog;
  dialog.m_strTargetDir = "/given";
  dialog.m_strTargetFiles = "given*";
  dialog.m_strPairFile = "given.txt";
  // The opposite of what the callback will set, so the check box has to change in both rows and a
  // transfer missing in either direction shows.
  dialog.m_bRecurse = !recurse;
  QString shownDir;
  // Starts with the wrong answer, so the comparison fails if the callback never ran.
  bool shownCheck = recurse;
  test::WhenShown<CParamDlg>([&](CParamDlg* shown) {
    shownDir = shown->Item<QLineEdit>(IDC_TARGET_DIR)->text();
    shownCheck = shown->Item<QCheckBox>(IDC_RECURSE)->isChecked();
    // Out of the controls: what was typed, as it was typed.
    shown->Item<QLineEdit>(IDC_TARGET_DIR)->setText(QString::fromUtf8(dir));
    shown->Item<QLineEdit>(IDC_TARGET_FILES)->setText(QString::fromUtf8(files));
    shown->Item<QLineEdit>(IDC_PAIR_FILE)->setText(QString::fromUtf8(pairs));
    shown->Item<QCheckBox>(IDC_RECURSE)->setChecked(recurse);
    shown->Item<QPushButton>(IDOK)->click();
  });
  QCOMPARE(dialog.DoModal(), IDOK);
  QCOMPARE(shownDir, QString("/given"));
  QCOMPARE(shownCheck, !recurse);
  // Compared as bytes, so that nothing is hidden by decoding both sides in the same way.
  QCOMPARE(QByteArray::fromStdString(dialog.m_strTargetDir), dir);
  QCOMPARE(QByteArray::fromStdString(dialog.m_strTargetFiles), files);
  QCOMPARE(QByteArray::fromStdString(dialog.m_strPairFile), pairs);
  QCOMPARE(dialog.m_bRecurse, recurse);
}

void DialogTest::paramKeepsUndecodableBytes() {
  // A name from the command line that is not valid UTF-8 survives an OK when left alone.
  CParamDlg dialog;
  // 0xE9 with no byte after it is not valid UTF-8. Decoded for display it becomes a replacement
  // character, which cannot be turned back, so the value of an untouched field must not be read
  // back from the control.
  dialog.m_strTargetDir = "/data/caf\xe9";
  dialog.m_strPairFile = "p\xff.txt";
  test::WhenShown<CParamDlg>([](CParamDlg* shown) {
    // The edited field is the counterpart: here the new text must win over the old undecodable
    // bytes.
    shown->Item<QLineEdit>(IDC_PAIR_FILE)->setText("other.txt");
    shown->Item<QPushButton>(IDOK)->click();
  });
  QCOMPARE(dialog.DoModal(), IDOK);
  QCOMPARE(dialog.m_strTargetDir, std::string("/data/caf\xe9"));
  QCOMPARE(dialog.m_strPairFile, std::string("other.txt"));
}

void DialogTest::paramEndings_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  // "ok", "enter", "esc" and "close" are carried out by EndAs. The other values are handled in the
  // test itself.
  QTest::newRow("OK button") << "ok" << IDOK;
  QTest::newRow("Enter at once") << "enter" << IDOK;
  QTest::newRow("Enter in an edit") << "enter-edit" << IDOK;
  QTest::newRow("Enter on the check box") << "enter-check" << IDOK;
  QTest::newRow("Enter on Cancel") << "enter-cancel" << IDCANCEL;
  QTest::newRow("Cancel button") << "cancel" << IDCANCEL;
  QTest::newRow("Esc") << "esc" << IDCANCEL;
  QTest::newRow("close box") << "close" << IDCANCEL;
}

void DialogTest::paramEndings() {
  QFETCH(QString, how);
  QFETCH(int, result);
  CParamDlg dialog;
  dialog.m_strTargetDir = "/before";
  dialog.m_strTargetFiles = "*.txt";
  dialog.m_strPairFile = "pairs.txt";
  dialog.m_bRecurse = false;
  bool timedOut = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        // Every ending sees a changed dialog, so a wrong data exchange would show.
        shown->Item<QLineEdit>(IDC_TARGET_DIR)->setText("/after");
        shown->Item<QCheckBox>(IDC_RECURSE)->setChecked(true);
        if (how == "enter-edit") {
          shown->Item<QLineEdit>(IDC_TARGET_FILES)->setFocus();
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else if (how == "enter-check") {
          shown->Item<QCheckBox>(IDC_RECURSE)->setFocus();
          // The Enter of the number pad is a separate key code in Qt, so this row covers the
          // second of the two.
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == "enter-cancel") {
          shown->Item<QPushButton>(IDCANCEL)->setFocus();
          // With the focus on Cancel, Enter must press Cancel, although OK is the dialog's default
          // button.
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else if (how == "cancel") {
          QTest::mouseClick(shown->Item<QPushButton>(IDCANCEL), Qt::LeftButton);
        }
        // For the endings already carried out above, this matches no action and only closes a
        // dialog that failed to end.
        EndAs(shown, how);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), result);
  QVERIFY(!timedOut);
  // Only OK may move the controls' values into the members. Every other ending has to leave the
  // caller's values, even though the controls had changed.
  if (result == IDOK) {
    QCOMPARE(dialog.m_strTargetDir, std::string("/after"));
    QCOMPARE(dialog.m_bRecurse, true);
  } else {
    QCOMPARE(dialog.m_strTargetDir, std::string("/before"));
    QCOMPARE(dialog.m_bRecurse, false);
  }
  // These two fields were never edited, so they must be the same after either ending.
  QCOMPARE(dialog.m_strTargetFiles, std::string("*.txt"));
  QCOMPARE(dialog.m_strPairFile, std::string("pairs.txt"));
}

void DialogTest::usageEndings_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Enter") << "enter" << IDOK;
  QTest::newRow("OK button") << "ok" << IDOK;
  // Esc counts as cancelling although the dialog has no Cancel button, so the result cannot come
  // from a button's id.
  QTest::newRow("Esc") << "esc" << IDCANCEL;
  QTest::newRow("close box") << "close" << IDCANCEL;
}

void DialogTest::usageEndings() {
  QFETCH(QString, how);
  QFETCH(int, result);
  CUsageDlg dialog;
  bool timedOut = false;
  test::WhenShown<CUsageDlg>(
      [&](CUsageDlg* shown) {
        if (Activate(shown)) EndAs(shown, how);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), result);
  QVERIFY(!timedOut);
}

void DialogTest::paramFieldsGrowWithTheWindow_data() { test::AddScaleOneAndTwoRows(); }

// The path fields take the width the window gains, the Browse buttons keep to its right edge,
// the rest stays where the template put it; at the smallest width nothing overlaps or is cut.
void DialogTest::paramFieldsGrowWithTheWindow() {
  QFETCH(int, pixelSize);
  // The font stays the application's while the dialog lives, as on a desktop set to it.
  const test::ScopedPixelSize font(pixelSize);
  CParamDlg dialog;
  // Shown, so the style has sized every control as the user sees it.
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QCOMPARE(dialog.minimumHeight(), dialog.maximumHeight());
  QVERIFY(dialog.maximumWidth() > dialog.minimumWidth());
  QCOMPARE(dialog.width(), dialog.minimumWidth());
  const auto& built = dialog.Controls();
  for (std::size_t i = 0; i < built.size(); ++i) {
    QWidget* widget = built[i].second;
    const QByteArray where = QByteArray::number(built[i].first);
    QVERIFY2(dialog.rect().contains(widget->geometry()), where);
    for (std::size_t j = i + 1; j < built.size(); ++j) {
      QVERIFY2(!widget->geometry().intersects(built[j].second->geometry()),
               where + "/" + QByteArray::number(built[j].first));
    }
    // Buttons and check boxes are at least as wide as their text needs.
    if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
      QVERIFY2(widget->width() >= widget->sizeHint().width(), where);
    }
  }
  std::vector<QRect> before;  // by place: the texts share one number
  before.reserve(built.size());
  for (const auto& [id, widget] : built) before.push_back(widget->geometry());
  dialog.resize(dialog.width() + 200, dialog.height());
  QTRY_COMPARE(dialog.width(), dialog.minimumWidth() + 200);
  for (std::size_t i = 0; i < built.size(); ++i) {
    const int id = built[i].first;
    const QRect now = built[i].second->geometry();
    if (id == IDC_TARGET_DIR || id == IDC_TARGET_FILES || id == IDC_PAIR_FILE ||
        id == IDC_PAIR_TABLE || id == IDC_INCLUDE || id == IDC_EXCLUDE || id == IDC_BACKUP_NOTE ||
        id == IDC_PAIRS_LABEL) {
      QCOMPARE(now, before[i].adjusted(0, 0, 200, 0));
    } else if (id == IDC_BROWSE_DIR || id == IDC_BROWSE_PAIRS || id == IDC_UNDO) {
      QCOMPARE(now, before[i].translated(200, 0));
    } else {
      QVERIFY2(now == before[i], QByteArray::number(id));
    }
  }
}

// With "Regular expressions", a row whose pattern or replacement the engine refuses is named at OK
// with the column and the engine's message, and the dialog stays with the focus on that row; the
// box and "Match across lines" reach the members as --regex and -U.
void DialogTest::paramRegexRefusedAtOk_data() {
  QTest::addColumn<QString>("search");
  QTest::addColumn<QString>("replacement");
  QTest::addColumn<bool>("regex");
  QTest::addColumn<QStringList>("refusal");  // what the box says; empty: no box, OK ends it
  QTest::newRow("a pattern the engine refuses")
      << "ab(c"
      << "x" << true
      << QStringList{"Row 2 of \"Search and replace\": column ", "of the pattern 'ab(c'",
                     "missing closing parenthesis", "no file was touched"};
  QTest::newRow("a group the pattern lacks")
      << "(a)b"
      << "$2" << true
      << QStringList{"Row 2 of \"Search and replace\": column ", "of the replacement '$2'"};
  QTest::newRow("a good pattern") << "v1\\.2\\.(\\d+)"
                                  << "v1.3.$1" << true << QStringList{};
  QTest::newRow("without the box, strings as typed") << "ab(c"
                                                     << "x" << false << QStringList{};
}

void DialogTest::paramRegexRefusedAtOk() {
  QFETCH(QString, search);
  QFETCH(QString, replacement);
  QFETCH(bool, regex);
  QFETCH(QStringList, refusal);
  CParamDlg dialog;
  dialog.m_pairs.Add("plain", "text");
  dialog.m_pairs.Add(search.toStdString(), replacement.toStdString());
  bool timedOut = false;
  bool boxTimedOut = false;
  bool multilineBefore = true;
  QString said;
  int focusRow = -1;
  bool openAfterOk = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        auto* table = shown->findChild<QTableWidget*>("pairTable");
        multilineBefore = shown->Item<QCheckBox>(IDC_MULTILINE)->isEnabled();
        if (regex) {
          QTest::keyClick(QApplication::focusWidget(), 'g', Qt::AltModifier);
          // A mnemonic clicks the box a moment later, as a mouse would.
          QTRY_VERIFY(shown->Item<QCheckBox>(IDC_MULTILINE)->isEnabled());
          QTest::mouseClick(shown->Item<QCheckBox>(IDC_MULTILINE), Qt::LeftButton);
        }
        if (!refusal.isEmpty()) {
          test::WhenShown<QMessageBox>(
              [&](QMessageBox* box) {
                said = box->text();
                box->accept();
              },
              &boxTimedOut, 3000);
        }
        shown->Item<QPushButton>(IDOK)->click();
        openAfterOk = shown->isVisible();
        focusRow = shown->focusWidget() == table ? table->currentRow() : -1;
        if (shown->isVisible()) shown->EndDialog(IDCANCEL);
      },
      &timedOut);
  const int result = dialog.DoModal();
  QVERIFY(!timedOut);
  QVERIFY(!boxTimedOut);
  QVERIFY(!multilineBefore);
  for (const QString& part : refusal) QVERIFY2(said.contains(part), qPrintable(said));
  QCOMPARE(openAfterOk, !refusal.isEmpty());
  if (!refusal.isEmpty()) {
    QCOMPARE(focusRow, 1);
    QCOMPARE(result, IDCANCEL);
    return;
  }
  QCOMPARE(result, IDOK);
  QCOMPARE(dialog.m_bRegex, regex);
  QCOMPARE(dialog.m_bMultiline, regex);
}

// Tab goes as the window reads, top to bottom and left to right, and the focus starts in the
// first field still empty (OK once all are filled in, so Enter runs).
void DialogTest::paramAdditionsTabOrder() {
  CParamDlg dialog;
  dialog.m_preview = [](CParamDlg&) { return false; };
  dialog.m_undoLast = [](CParamDlg&) {};
  const IdList order{IDC_TARGET_DIR,   IDC_BROWSE_DIR,   IDC_TARGET_FILES,
                     IDC_RECURSE,      IDC_KEEP_BACKUPS, IDC_PAIR_FILE,
                     IDC_BROWSE_PAIRS, IDC_PAIR_TABLE,   IDC_IGNORE_CASE,
                     IDC_WHOLE_WORD,
                     IDC_REGEX,  // "Match across lines" is off without it
                     IDC_INCLUDE,      IDC_EXCLUDE,      IDOK,
                     IDCANCEL,         IDC_PREVIEW,      IDC_UNDO,
                     IDC_TARGET_DIR};
  std::vector<int> seen;
  bool keptByDefault = false;
  bool timedOut = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        keptByDefault = shown->Item<QCheckBox>(IDC_KEEP_BACKUPS)->isChecked();
        for (std::size_t i = 0; i < order.size(); ++i) {
          QWidget* focus = QApplication::focusWidget();
          int id = 0;
          for (const auto& [controlId, widget] : shown->Controls()) {
            if (widget == focus) id = controlId;
          }
          seen.push_back(id);
          QTest::keyClick(focus, Qt::Key_Tab);
        }
        QTest::mouseClick(shown->Item<QCheckBox>(IDC_KEEP_BACKUPS), Qt::LeftButton);
        QTest::keyClick(shown->Item<QPushButton>(IDOK), Qt::Key_Return);
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(!timedOut);
  QCOMPARE(seen, order);
  QVERIFY(keptByDefault);
  QCOMPARE(dialog.m_bKeepBackups, false);
}

void DialogTest::paramInitialFocus_data() {
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("pairFile");
  QTest::addColumn<bool>("tablePairs");
  QTest::addColumn<int>("focused");
  QTest::newRow("nothing given") << ""
                                 << ""
                                 << "" << false << IDC_TARGET_DIR;
  QTest::newRow("the directory given") << "/tmp"
                                       << ""
                                       << "" << false << IDC_TARGET_FILES;
  QTest::newRow("no pair file") << "/tmp"
                                << "*.c"
                                << "" << false << IDC_PAIR_FILE;
  QTest::newRow("pairs in the table") << "/tmp"
                                      << "*.c"
                                      << "" << true << IDOK;
  QTest::newRow("everything given") << "/tmp"
                                    << "*.c"
                                    << "p.rep" << false << IDOK;
}

void DialogTest::paramInitialFocus() {
  QFETCH(QString, dir);
  QFETCH(QString, pattern);
  QFETCH(QString, pairFile);
  QFETCH(bool, tablePairs);
  QFETCH(int, focused);
  CParamDlg dialog;
  dialog.m_strTargetDir = dir.toStdString();
  dialog.m_strTargetFiles = pattern.toStdString();
  dialog.m_strPairFile = pairFile.toStdString();
  if (tablePairs) dialog.m_pairs.Add("old", "new");
  int seen = 0;
  bool timedOut = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        for (const auto& [controlId, widget] : shown->Controls()) {
          if (widget == QApplication::focusWidget()) seen = controlId;
        }
        shown->EndDialog(IDCANCEL);
      },
      &timedOut);
  dialog.DoModal();
  QVERIFY(!timedOut);
  QCOMPARE(seen, focused);
}

// Every label and button of the dialog but OK and Cancel has a mnemonic, no two the same, and
// Alt with a label's reaches the field it names (a check box's toggles it).
void DialogTest::paramMnemonics() {
  CParamDlg dialog;
  const std::vector<std::pair<char, int>> reach{
      {'d', IDC_TARGET_DIR}, {'t', IDC_TARGET_FILES}, {'f', IDC_PAIR_FILE},
      {'s', IDC_PAIR_TABLE}, {'c', IDC_INCLUDE},      {'x', IDC_EXCLUDE},
      {'r', IDC_RECURSE},    {'k', IDC_KEEP_BACKUPS}, {'i', IDC_IGNORE_CASE},
      {'h', IDC_WHOLE_WORD}, {'g', IDC_REGEX}};
  QStringList unmarked, letters;
  std::vector<std::pair<char, int>> reached;
  bool timedOut = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        for (const auto& [id, widget] : shown->Controls()) {
          QString text;
          if (auto* label = qobject_cast<QLabel*>(widget)) {
            // The hint under the pattern and the backups line name no field.
            if (label->text().startsWith('[') || id == IDC_BACKUP_NOTE) continue;
            text = label->text();
            if (label->buddy() == nullptr) unmarked << text + " (no field)";
          } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (id == IDOK || id == IDCANCEL) continue;  // Enter and Esc
            text = button->text();
          } else {
            continue;
          }
          const qsizetype amp = text.indexOf('&');
          if (amp < 0 || amp + 1 >= text.size()) {
            unmarked << text;
          } else {
            letters << text.mid(amp + 1, 1).toLower();
          }
        }
        for (const auto& [letter, id] : reach) {
          QTest::keyClick(QApplication::focusWidget(), letter, Qt::AltModifier);
          QWidget* focus = QApplication::focusWidget();
          for (const auto& [controlId, widget] : shown->Controls()) {
            if (widget == focus) reached.emplace_back(letter, controlId);
          }
        }
        shown->EndDialog(IDCANCEL);
      },
      &timedOut);
  dialog.DoModal();
  QVERIFY(!timedOut);
  QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(", ")));
  QCOMPARE(QSet<QString>(letters.begin(), letters.end()).size(), letters.size());
  QCOMPARE(reached, reach);
}

// A path too long for its field shows its beginning and its file name, cut in the middle, while
// the field is not being edited; the field's text and tool tip stay whole.
void DialogTest::paramElidesLongPathInTheMiddle() {
  CParamDlg dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // The 150 letters in the middle make the path too wide for the field at its smallest, while both
  // ends stay recognisable.
  const QString path = "/home/user/projects/" + QString(150, 'd') + "/site/pairs-final.rep";
  for (const int id : {IDC_TARGET_DIR, IDC_PAIR_FILE}) {
    auto* edit = dialog.Item<QLineEdit>(id);
    edit->setText(path);
    const QString shown = ShownWhenIdle(edit);
    QVERIFY(shown.startsWith("/home/user/"));
    QVERIFY(shown.endsWith("pairs-final.rep"));
    // U+2026 is the single ellipsis character put in where text was cut, not three full stops.
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(!TextIsClipped(edit, shown));
    QCOMPARE(edit->text(), path);
    QCOMPARE(edit->toolTip(), path);
    // Wide enough, the whole path shows.
    dialog.resize(dialog.fontMetrics().horizontalAdvance(path) + 400, dialog.height());
    QTRY_COMPARE(ShownWhenIdle(edit), path);
    // Back to the smallest width, so the next field starts out cut as this one did.
    dialog.resize(dialog.minimumWidth(), dialog.height());
    QTRY_VERIFY(ShownWhenIdle(edit) != path);
  }
}

// With the completion list of the directory open, a click into another field moves the focus
// there, so what is typed next lands where the user clicked.
void DialogTest::paramClickWhileCompletionOpen() {
  QTemporaryDir fixture;
  // Two matching directories, neither of which is named "al", so the list has something to offer
  // and the typed text equals none of it.
  QVERIFY(QDir(fixture.path()).mkpath("alpha"));
  QVERIFY(QDir(fixture.path()).mkpath("alps"));
  const QString saved = QDir::currentPath();
  QVERIFY(QDir::setCurrent(fixture.path()));
  CParamDlg dialog;
  bool timedOut = false;
  bool listShown = false;
  bool listClosed = false;
  QWidget* focusAfter = nullptr;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        auto* dir = shown->Item<QLineEdit>(IDC_TARGET_DIR);
        // Typing into the field is what opens the list. Whether it really opened is kept for the
        // checks, since without it the click would prove nothing.
        QAbstractItemView* list = TypeUntilNamesShow(dir);
        listShown = list->isVisible();
        // The list lies over the field below; the pair file's is clear of it.
        auto* pairs = shown->Item<QLineEdit>(IDC_PAIR_FILE);
        // Through the window, as the display delivers it: to the open list first.
        QTest::mouseClick(shown->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          pairs->mapTo(shown, pairs->rect().center()));
        listClosed = !list->isVisible();
        focusAfter = QApplication::focusWidget();
        // Sent to whatever now has the focus. Had it stayed in the directory field, that field
        // would end up as "alp.rep" and the pair file empty.
        QTest::keyClicks(QApplication::focusWidget(), "p.rep");
        shown->Item<QPushButton>(IDOK)->click();
      },
      &timedOut);
  QCOMPARE(dialog.DoModal(), IDOK);
  QVERIFY(QDir::setCurrent(saved));
  QVERIFY(!timedOut);
  QVERIFY(listShown);
  QVERIFY(listClosed);
  QCOMPARE(focusAfter, dialog.GetDlgItem(IDC_PAIR_FILE));
  // Closing the list with a click elsewhere must not take over one of its names.
  QCOMPARE(dialog.m_strTargetDir, std::string("al"));
  QCOMPARE(dialog.m_strPairFile, std::string("p.rep"));
}

void DialogTest::paramPreviewBackOrRun_data() {
  QTest::addColumn<bool>("run");
  QTest::newRow("back: the dialog stays, Cancel keeps the caller's values") << false;
  QTest::newRow("run: the dialog ends with what was typed") << true;
}

// The preview sees what was typed; going back leaves the dialog open and the members as given.
void DialogTest::paramPreviewBackOrRun() {
  QFETCH(bool, run);
  CParamDlg dialog;
  dialog.m_strTargetDir = "/before";
  dialog.m_strTargetFiles = "*.txt";
  std::string previewedDir;
  bool keepSeen = false;
  // Stands in for the preview window: it gets the dialog with the typed values in its members and
  // answers whether to run. True must end the dialog as OK, false must leave it open.
  dialog.m_preview = [&](CParamDlg& entered) {
    previewedDir = entered.m_strTargetDir;
    keepSeen = entered.m_bKeepBackups;
    return run;
  };
  bool stillOpen = false;
  bool timedOut = false;
  test::WhenShown<CParamDlg>(
      [&](CParamDlg* shown) {
        if (!Activate(shown)) return;
        shown->Item<QLineEdit>(IDC_TARGET_DIR)->setText("/typed");
        shown->Item<QPushButton>(IDC_PREVIEW)->click();
        // click() returns only after its handlers have run, so the answer of the callback has
        // already taken effect here.
        stillOpen = shown->isVisible();
        // Only the "back" row still has a dialog to end. Cancelling it shows whether the typed
        // value was left behind in the members.
        if (shown->isVisible()) shown->Item<QPushButton>(IDCANCEL)->click();
      },
      &timedOut);
  const int result = dialog.DoModal();
  QVERIFY(!timedOut);
  QCOMPARE(previewedDir, std::string("/typed"));
  QVERIFY(keepSeen);
  QCOMPARE(stillOpen, !run);
  QCOMPARE(result, run ? IDOK : IDCANCEL);
  // Although the callback saw "/typed" in this same member, going back and then cancelling must
  // return the caller's "/before".
  QCOMPARE(dialog.m_strTargetDir, std::string(run ? "/typed" : "/before"));
}

// The preview of a small tree: the file that would change with its counts and diff, the
// read-only one as refused, the one that stays as it is not listed; nothing is written.
void DialogTest::previewListsChangesAndRefusals() {
  QTemporaryDir fixture;
  const auto write = [&](const char* name, const char* text) {
    QFile file(fixture.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  write("change.txt", "the colour grey\nsame\n");
  write("locked.txt", "colour\n");
  write("same.txt", "nothing here\n");
  QVERIFY(QFile::setPermissions(fixture.filePath("locked.txt"), QFile::ReadOwner));
  const QString saved = QDir::currentPath();
  QVERIFY(QDir::setCurrent(fixture.path()));
  RunParameters parameters;
  parameters.targetDir = fixture.path().toStdString();
  parameters.targetPattern = "*.txt";
  PairList pairs;
  pairs.Add("colour", "color");
  pairs.Add("grey", "gray");
  CPreviewDlg preview(parameters, pairs);
  bool finished = false;
  QString diffShown;
  QStringList changedBytes;
  QStringList named, toolTips;
  test::WhenShown<CPreviewDlg>([&](CPreviewDlg* shown) {
    (void)QTest::qWaitFor([&] { return shown->Finished(); }, 10000);
    finished = shown->Finished();
    for (int row = 0; row < shown->List()->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = shown->List()->topLevelItem(row);
      named << item->text(0);
      toolTips << item->toolTip(0);
      if (item->text(0) == "change.txt") shown->List()->setCurrentItem(item);
    }
    diffShown = shown->DiffView()->toPlainText();
    // Within the changed lines, the bytes that differ: "ur gre" of "-the colour grey" and
    // "r gra" of "+the color gray".
    const QPalette palette = shown->DiffView()->palette();
    for (QTextBlock block = shown->DiffView()->document()->begin(); block.isValid();
         block = block.next()) {
      const bool plus = block.text() == "+the color gray";
      if (!plus && block.text() != "-the colour grey") continue;
      const QColor strong = plus ? AddedBytesColor(palette) : RemovedBytesColor(palette);
      for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.background().color() == strong) {
          changedBytes << block.text().mid(range.start, range.length);
        }
      }
    }
    shown->done(IDCANCEL);
  });
  QCOMPARE(preview.DoModal(), IDCANCEL);
  QVERIFY(QDir::setCurrent(saved));
  QVERIFY(finished);
  // Below the working directory, files are named relative to it; the tool tip has the whole path.
  named.sort();
  QCOMPARE(named, QStringList({"change.txt", "locked.txt"}));
  for (const QString& toolTip : toolTips) QVERIFY2(toolTip.startsWith('/'), qPrintable(toolTip));
  std::map<std::string, PreviewFile> byName;
  for (const PreviewFile& file : preview.Files()) {
    byName[std::string(SplitLastComponent(file.path).name)] = file;
  }
  QCOMPARE(byName.size(), std::size_t{2});
  QCOMPARE(byName["change.txt"].replacements, (std::vector<std::uint64_t>{1, 1}));
  QVERIFY(byName["change.txt"].refusal.empty());
  QVERIFY(byName["locked.txt"].refusal.find("read-only") != std::string::npos);
  QVERIFY(diffShown.contains("-the colour grey\n+the color gray\n"));
  QCOMPARE(changedBytes, QStringList({"ur gre", "r gra"}));
  QFile changed(fixture.filePath("change.txt"));
  QVERIFY(changed.open(QIODevice::ReadOnly));
  QCOMPARE(changed.readAll(), QByteArray("the colour grey\nsame\n"));
  QVERIFY(
      !QFile::exists(fixture.filePath("mirevo temporary file - please remove only if mirevo is "
                                      "not running")));
}

// The pair file's warnings stand above the list of files, each with its line, before the user
// chooses to run.
void DialogTest::previewListsPairFileWarnings() {
  QTemporaryDir fixture;
  RunParameters parameters = OneColourFile(fixture);
  parameters.pairFile = "pairs.rep";
  PairList pairs;
  pairs.Add("colour", "color");
  pairs.warnings.push_back({3, "'site\"' after the replacement is ignored"});
  pairs.warnings.push_back({7, "the search string is empty; the line is passed over"});
  CPreviewDlg preview(parameters, pairs);
  QString warnings;
  bool above = false;
  test::WhenShown<CPreviewDlg>([&](CPreviewDlg* shown) {
    QPlainTextEdit* shownWarnings = shown->findChild<QPlainTextEdit*>("pairWarnings");
    if (shownWarnings != nullptr && shownWarnings->isVisible()) {
      warnings = shownWarnings->toPlainText();
      above = shownWarnings->geometry().bottom() < shown->List()->mapTo(shown, QPoint(0, 0)).y();
    }
    shown->done(IDCANCEL);
  });
  QCOMPARE(preview.DoModal(), IDCANCEL);
  QVERIFY2(warnings.contains("2 warnings"), qPrintable(warnings));
  QVERIFY2(warnings.contains("pairs.rep:3: warning: 'site\"' after the replacement is ignored"),
           qPrintable(warnings));
  QVERIFY2(warnings.contains("pairs.rep:7: warning:"), qPrintable(warnings));
  QVERIFY(above);

  // Without warnings there is nothing above the list.
  pairs.warnings.clear();
  CPreviewDlg quiet(parameters, pairs);
  QVERIFY(quiet.findChild<QPlainTextEdit*>("pairWarnings")->isHidden());
}

void DialogTest::previewColoursReadable_data() {
  QTest::addColumn<QColor>("base");
  QTest::addColumn<QColor>("text");
  QTest::newRow("light") << QColor(255, 255, 255) << QColor(0, 0, 0);
  QTest::newRow("dark") << QColor(30, 30, 30) << QColor(230, 230, 230);
  QTest::newRow("dark blue") << QColor(20, 24, 40) << QColor(200, 210, 220);
}

// Added and removed lines are told apart from each other and from context lines, and keep the
// text readable (a contrast ratio of at least 4.5, as for body text).
void DialogTest::previewColoursReadable() {
  QFETCH(QColor, base);
  QFETCH(QColor, text);
  QPalette palette;
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Text, text);
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  const QColor added = AddedLineColor(palette);
  const QColor removed = RemovedLineColor(palette);
  QVERIFY2(contrast(added, text) >= 4.5, QByteArray::number(contrast(added, text)));
  QVERIFY2(contrast(removed, text) >= 4.5, QByteArray::number(contrast(removed, text)));
  QVERIFY(added != base && removed != base && added != removed);
  QVERIFY(added.green() > added.red());
  QVERIFY(removed.red() > removed.green());
  // The changed bytes within a line: as readable, and further from the base than their line.
  const auto distance = [&base](const QColor& c) {
    return std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) +
           std::abs(c.blue() - base.blue());
  };
  for (const auto& [bytes, line] : {std::pair{AddedBytesColor(palette), added},
                                    std::pair{RemovedBytesColor(palette), removed}}) {
    QVERIFY2(contrast(bytes, text) >= 4.5, QByteArray::number(contrast(bytes, text)));
    QVERIFY(distance(bytes) > distance(line));
  }
}

void DialogTest::additionsTextWhole_data() { test::AddScaleOneAndTwoRows(); }

// No text of the parameter dialog's additions or of the preview window is cut: each button and
// check box as large as its text needs, each list heading as wide and as tall as its text.
void DialogTest::additionsTextWhole() {
  QFETCH(int, pixelSize);
  const test::ScopedPixelSize font(pixelSize);
  const auto whole = [](QWidget* widget, const QByteArray& what) {
    QVERIFY2(widget != nullptr, what);
    QSize needed = widget->sizeHint();
    // A check box is a text line as the template's own: its hint adds room for a focus frame
    // around the text, which the template's boxes do not get either.
    if (qobject_cast<QCheckBox*>(widget) != nullptr) {
      needed.setHeight(widget->fontMetrics().height());
    }
    QVERIFY2(widget->isVisible(), what);
    QVERIFY2(widget->width() >= needed.width() && widget->height() >= needed.height(),
             what + " is " + QByteArray::number(widget->width()) + "x" +
                 QByteArray::number(widget->height()) + ", its text needs " +
                 QByteArray::number(needed.width()) + "x" + QByteArray::number(needed.height()));
  };

  CParamDlg dialog;
  dialog.m_preview = [](CParamDlg&) { return false; };
  dialog.m_undoLast = [](CParamDlg&) {};
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  for (const auto& [id, name] :
       std::vector<std::pair<int, const char*>>{{IDC_BROWSE_DIR, "Browse (directory)"},
                                                {IDC_BROWSE_PAIRS, "Browse (pair file)"},
                                                {IDC_KEEP_BACKUPS, "Keep backups"},
                                                {IDC_PREVIEW, "Preview"},
                                                {IDC_UNDO, "Undo last run"}}) {
    whole(dialog.GetDlgItem(id), name);
  }
  dialog.hide();

  QTemporaryDir fixture;
  const RunParameters parameters = OneColourFile(fixture);
  PairList pairs;
  pairs.Add("colour", "color");
  CPreviewDlg preview(parameters, pairs);
  std::vector<int> widths, needed;
  int headerHeight = 0;
  int headerNeeds = 0;
  test::WhenShown<CPreviewDlg>([&](CPreviewDlg* shown) {
    (void)QTest::qWaitFor([&] { return shown->Finished(); }, 10000);
    for (QPushButton* button : shown->findChildren<QPushButton*>()) {
      whole(button, button->text().toUtf8());
    }
    const QHeaderView* header = shown->List()->header();
    for (int section = 0; section < header->count(); ++section) {
      widths.push_back(header->sectionSize(section));
      needed.push_back(header->sectionSizeHint(section));
    }
    headerHeight = header->height();
    headerNeeds = header->sizeHint().height();
    shown->done(IDCANCEL);
  });
  QCOMPARE(preview.DoModal(), IDCANCEL);
  QCOMPARE(widths.size(), std::size_t{3});
  for (std::size_t section = 0; section < widths.size(); ++section) {
    QVERIFY2(widths[section] >= needed[section], QByteArray::number(static_cast<int>(section)) +
                                                     ": " + QByteArray::number(widths[section]) +
                                                     " < " + QByteArray::number(needed[section]));
  }
  QVERIFY(headerHeight >= headerNeeds);
}

// Counts in the preview are grouped as everywhere else ("1,440"); the window can be resized, and
// the next preview opens at the size the last one was left at.
void DialogTest::previewGroupsCountsAndKeepsItsSize() {
  QTemporaryDir fixture;
  QFile file(fixture.filePath("many.txt"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("a ").repeated(1440));
  file.close();
  RunParameters parameters;
  parameters.targetDir = fixture.path().toStdString();
  parameters.targetPattern = "*.txt";
  PairList pairs;
  pairs.Add("a", "b");
  QString row, status;
  bool grip = false;
  const QSize chosen(QGuiApplication::primaryScreen()->availableSize() * 3 / 4);
  {
    CPreviewDlg preview(parameters, pairs);
    QVERIFY(preview.size() != chosen);
    test::WhenShown<CPreviewDlg>([&](CPreviewDlg* shown) {
      (void)QTest::qWaitFor([&] { return shown->Finished(); }, 10000);
      row = shown->List()->topLevelItem(0)->text(1);
      status = shown->findChild<QLabel*>("previewStatus")->text();
      grip = shown->isSizeGripEnabled();
      shown->resize(chosen);
      QTRY_COMPARE(shown->size(), chosen);
      shown->done(IDCANCEL);
    });
    QCOMPARE(preview.DoModal(), IDCANCEL);
  }
  QCOMPARE(row, QString("1,440: 'a' 1,440"));
  QVERIFY2(status.startsWith("1,440 replacements would be made in 1 file"), qPrintable(status));
  QVERIFY(grip);
  CPreviewDlg again(parameters, pairs);
  QCOMPARE(again.size(), chosen);
  // The other previews of these tests open at their own size.
  QVERIFY(QFile::remove(m_state.filePath("mirevo/preview.ini")));
}

// Supplies main and the QApplication that widgets need. Because the class with Q_OBJECT is defined
// in a source file and not a header, its generated meta-object code has to be included after it.
QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
