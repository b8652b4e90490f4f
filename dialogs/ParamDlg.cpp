/*
 * Builds a dialog from a resource template, adds further controls below and beside the template's
 * rows, and moves typed values between controls and public members. Controls are found by id, so a
 * missing one is mostly skipped. OK and Preview both pass through CheckRows and CheckPatterns
 * before any member is written; DoDataExchange then copies every field in one direction or the
 * other. The text and pattern fields also remember what they last showed, so an untouched field
 * returns its original bytes. Layout is done by hand: AddExtraControls fixes the height and the
 * least width, and Arrange places everything again whenever the width or the style's sizes change.
 */
#include "dialogs/ParamDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>
#include <iterator>
#include <tuple>

#include "app/RegexCheck.h"
#include "core/setup/CommandLine.h"
#include "dialogs/CopyableBox.h"
#include "dialogs/PairTable.h"
#include "dialogs/PathField.h"
#include "dialogs/StaticText.h"
#include "res/Resource.h"

namespace mirevo {

namespace {

// The rows below the template's, in dialog units: the table's label and the table, the match
// options, the two pattern fields, the backups line and the buttons.
constexpr int kPairsLabelY = 76;
// Each row starts below the end of the one above: the table ends at 87 + 56 = 143 and the options
// start at 147; the note ends at 190 + 18 = 208 and the buttons start at 211. Making one row
// taller means moving all the rows after it and kHeight.
constexpr int kTableY = 87;
constexpr int kTableHeight = 56;
constexpr int kMatchY = 147;
constexpr int kIncludeY = 160;
constexpr int kExcludeY = 175;
constexpr int kBackupNoteY = 190;
constexpr int kBackupNoteHeight = 18;  // two lines
constexpr int kButtonsY = 211;
constexpr int kHeight = 231;

// The length is passed along, so a zero byte inside the string does not cut it short. Bytes that
// are not valid in the locale's codec are replaced while decoding and can't be recovered from the
// result.
QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The QByteArray has to stay in a named variable, because the returned string copies from its
// buffer. Characters the codec lacks are lost here.
std::string ToBytes(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// {"*.h", "my file.c"} becomes *.h "my file.c". A pattern that starts with a quote is wrapped as
// well, since a bare leading quote would read as the start of a quoted token. An empty pattern
// adds nothing but a separating space.
QString JoinPatterns(const std::vector<std::string>& patterns) {
  QStringList shown;
  for (const std::string& pattern : patterns) {
    const QString text = FromBytes(pattern);
    shown << (pattern.find(' ') != std::string::npos || (!pattern.empty() && pattern[0] == '"')
                  ? QLatin1Char('"') + text + QLatin1Char('"')
                  : text);
  }
  return shown.join(QLatin1Char(' '));
}

// NextToken takes one token after another off `remaining` until it returns false. Empty tokens are
// dropped, so a blank field gives an empty list and not a list with one empty pattern.
std::vector<std::string> SplitPatterns(const QString& text) {
  std::string remaining = ToBytes(text);
  std::vector<std::string> patterns;
  std::string token;
  while (NextToken(remaining, token)) {
    if (!token.empty()) patterns.push_back(token);
  }
  return patterns;
}

}  // namespace

// The filter on the three path fields lets eventFilter see drags before the fields do. With no
// template there are no rows to build on, so the extra controls are left out, and the other
// methods then find their ids missing.
CParamDlg::CParamDlg(QWidget* parent) : CDialog(res::IDD_PARAMS, parent) {
  if (auto* dir = Item<QLineEdit>(res::IDC_TARGET_DIR))
    new PathCompleter(PathKind::kDirectory, dir);
  if (auto* pairs = Item<QLineEdit>(res::IDC_PAIR_FILE)) {
    new PathCompleter(PathKind::kFile, pairs);
    pairs->setPlaceholderText(QStringLiteral("none needed with strings below"));
  }
  for (const int id : {res::IDC_TARGET_DIR, res::IDC_TARGET_FILES, res::IDC_PAIR_FILE}) {
    if (auto* edit = Item<QLineEdit>(id)) {
      ShowWholeTextWhenClipped(edit, id != res::IDC_TARGET_FILES);
      edit->installEventFilter(this);
    }
  }
  if (Template() != nullptr) AddExtraControls();
}

// Creates each extra control and registers it under its id with AddControl; from then on the rest
// of the class reaches it only through that id. The order of the steps matters: the tab order and
// the width sums need all the controls to exist, and Arrange comes last.
void CParamDlg::AddExtraControls() {
  const auto button = [this](int id, const QString& text) {
    auto* push = new QPushButton(text, this);
    push->setFont(font());
    // Enter presses such a button while it has the focus, instead of the dialog's default button.
    push->setAutoDefault(true);
    push->setFocusPolicy(Qt::StrongFocus);
    AddControl(id, push);
    return push;
  };
  QPushButton* browseDir = button(res::IDC_BROWSE_DIR, QStringLiteral("&Browse..."));
  browseDir->setToolTip(QStringLiteral("Choose the target directory"));
  connect(browseDir, &QPushButton::clicked, this, [this] { OnBrowse(res::IDC_TARGET_DIR); });
  QPushButton* browsePairs = button(res::IDC_BROWSE_PAIRS, QStringLiteral("Bro&wse..."));
  browsePairs->setToolTip(QStringLiteral("Choose the Replace-String file"));
  connect(browsePairs, &QPushButton::clicked, this, [this] { OnBrowse(res::IDC_PAIR_FILE); });
  auto* keep = new QCheckBox(QStringLiteral("&Keep backups"), this);
  keep->setFont(font());
  keep->setFocusPolicy(Qt::StrongFocus);
  keep->setToolTip(
      QStringLiteral("Keep the originals of the files the run changes, so that "
                     "\"Undo last run\" can put them back"));
  AddControl(res::IDC_KEEP_BACKUPS, keep);
  QPushButton* preview = button(res::IDC_PREVIEW, QStringLiteral("&Preview..."));
  preview->setToolTip(QStringLiteral("Show what the run would change, without changing anything"));
  connect(preview, &QPushButton::clicked, this, [this] { OnPreview(); });
  QPushButton* undo = button(res::IDC_UNDO, QStringLiteral("&Undo last run..."));
  // The button is disabled without a callback, and the test here keeps an empty std::function from
  // being called, which would throw. The callback may change the note, the tool tip and
  // m_bCanUndo, so they are shown again right after it.
  connect(undo, &QPushButton::clicked, this, [this] {
    if (!m_undoLast) return;
    m_undoLast(*this);
    ShowBackupState();
  });

  const auto label = [this](int id, const QString& text, QWidget* buddy) {
    auto* shown = new StaticText(this);
    shown->setText(text);
    shown->setFont(font());
    // The buddy is what Alt with the label's mnemonic letter moves the focus to, so the field has
    // to exist before its label is made.
    shown->setBuddy(buddy);
    shown->setFocusPolicy(Qt::NoFocus);
    AddControl(id, shown);
    return shown;
  };
  auto* table = new PairTable(this);
  table->setObjectName(QStringLiteral("pairTable"));
  table->setFont(font());
  table->setAccessibleName(QStringLiteral("Search and replace"));
  table->setToolTip(
      QStringLiteral("Pairs applied after the Replace-String file's, each string exactly as "
                     "typed. Type into the last row to add one; Insert adds a row, Delete "
                     "removes the current one."));
  AddControl(res::IDC_PAIR_TABLE, table);
  label(res::IDC_PAIRS_LABEL, QStringLiteral("&Search and replace:"), table);
  auto* ignoreCase = new QCheckBox(QStringLiteral("&Ignore case"), this);
  ignoreCase->setObjectName(QStringLiteral("ignoreCase"));
  ignoreCase->setToolTip(QStringLiteral("ASCII letters match in either case (-i)"));
  auto* wholeWord = new QCheckBox(QStringLiteral("W&hole words only"), this);
  wholeWord->setObjectName(QStringLiteral("wholeWord"));
  wholeWord->setToolTip(QStringLiteral(
      "A match counts only with no letter, digit or _ just before or after it (-w)"));
  auto* regex = new QCheckBox(QStringLiteral("Re&gular expressions"), this);
  regex->setObjectName(QStringLiteral("regex"));
  regex->setToolTip(
      QStringLiteral("Every search string is a pattern in Perl's syntax; a replacement names "
                     "its groups as $1 or ${name}, and $$ is a dollar sign (--regex)"));
  auto* multiline = new QCheckBox(QStringLiteral("Match across &lines"), this);
  multiline->setObjectName(QStringLiteral("multiline"));
  multiline->setToolTip(
      QStringLiteral("With regular expressions: a match may span line ends, and ^ and $ match at "
                     "every line (-U)"));
  // toggled fires only on a change, and the regex box starts unchecked, so the first state has to
  // be set by hand. Later both the user's clicks and DoDataExchange's setChecked go through the
  // connection. Disabling the box does not uncheck it: a multiline choice survives switching
  // regular expressions off and on.
  multiline->setEnabled(false);
  connect(regex, &QCheckBox::toggled, multiline, &QWidget::setEnabled);
  for (QCheckBox* box : {ignoreCase, wholeWord, regex, multiline}) {
    box->setFont(font());
    box->setFocusPolicy(Qt::StrongFocus);
  }
  AddControl(res::IDC_IGNORE_CASE, ignoreCase);
  AddControl(res::IDC_WHOLE_WORD, wholeWord);
  AddControl(res::IDC_REGEX, regex);
  AddControl(res::IDC_MULTILINE, multiline);
  const auto patternField = [this](int id, const char* name, const QString& tip) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(font());
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setToolTip(tip);
    edit->setPlaceholderText(QStringLiteral("for example *.h  (separate with spaces)"));
    AddControl(id, edit);
    return edit;
  };
  QLineEdit* include =
      patternField(res::IDC_INCLUDE, "includePatterns",
                   QStringLiteral("More file-name patterns beside the target file(s), with * and ? "
                                  "(--include); a pattern with a space in quotes"));
  QLineEdit* exclude = patternField(
      res::IDC_EXCLUDE, "excludePatterns",
      QStringLiteral("Files and directories whose names match are left out; a directory "
                     "left out is not entered (--exclude)"));
  exclude->setPlaceholderText(QStringLiteral("for example vendor build  (separate with spaces)"));
  label(res::IDC_INCLUDE_LABEL, QStringLiteral("Also in&clude:"), include);
  label(res::IDC_EXCLUDE_LABEL, QStringLiteral("E&xclude:"), exclude);
  auto* note = new StaticText(this);
  note->setObjectName(QStringLiteral("backupNote"));
  note->setFont(font());
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setFocusPolicy(Qt::NoFocus);
  AddControl(res::IDC_BACKUP_NOTE, note);

  // The template's labels and its check box get their mnemonics; Alt with the letter reaches the
  // field a label names.
  const std::tuple<const char*, const char*, int> named[] = {
      {"Target directory:", "Target &directory:", res::IDC_TARGET_DIR},
      {"Target file(s):", "&Target file(s):", res::IDC_TARGET_FILES},
      {"Replace-String File:", "Replace-String &File:", res::IDC_PAIR_FILE}};
  // The template's labels share the id IDC_STATIC, so they can only be told apart by their exact
  // text. If a caption in the template changes, its entry in `named` must change too, or the label
  // silently loses its mnemonic and buddy.
  for (const auto& [id, widget] : Controls()) {
    auto* text = qobject_cast<StaticText*>(widget);
    if (id != res::IDC_STATIC || text == nullptr) continue;
    for (const auto& [given, shown, field] : named) {
      if (text->text() != QLatin1String(given)) continue;
      text->setText(QString::fromLatin1(shown));
      text->setBuddy(GetDlgItem(field));
    }
  }
  if (auto* recurse = Item<QAbstractButton>(res::IDC_RECURSE)) {
    recurse->setText(QStringLiteral("&Recurse into subdirectories"));
  }

  // Tab goes as the eye reads the window: down the rows, each Browse after its field, and across
  // the buttons at the bottom.
  const int order[] = {res::IDC_TARGET_DIR,   res::IDC_BROWSE_DIR,   res::IDC_TARGET_FILES,
                       res::IDC_RECURSE,      res::IDC_KEEP_BACKUPS, res::IDC_PAIR_FILE,
                       res::IDC_BROWSE_PAIRS, res::IDC_PAIR_TABLE,   res::IDC_IGNORE_CASE,
                       res::IDC_WHOLE_WORD,   res::IDC_REGEX,        res::IDC_MULTILINE,
                       res::IDC_INCLUDE,      res::IDC_EXCLUDE,      res::IDOK,
                       res::IDCANCEL,         res::IDC_PREVIEW,      res::IDC_UNDO};
  // setTabOrder puts its second widget right after its first, so the chain has to be linked from
  // front to back: the 18 entries make 17 calls. A missing control breaks the two links beside it.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    QWidget* a = GetDlgItem(order[i]);
    QWidget* b = GetDlgItem(order[i + 1]);
    if (a != nullptr && b != nullptr) setTabOrder(a, b);
  }

  // The template's height, and a width with room for the new controls at their natural size.
  const auto du = [this](int x) { return MapDialogRect(BaseUnits(), 0, 0, x, 0).width(); };
  const auto wide = [&](QWidget* widget, int least) {
    return std::max(du(least), widget->sizeHint().width());
  };
  // Both Browse buttons get the wider one's width, so the fields to their left end at the same
  // place. Arrange computes the same value and the two must agree.
  const int browse = std::max(wide(browseDir, 50), wide(browsePairs, 50));
  const int fieldLeft = GetDlgItem(res::IDC_TARGET_DIR)->x();
  const QWidget* cancel = GetDlgItem(res::IDCANCEL);
  // The bottom row from the left: Cancel's right edge, a gap of 10 units, Preview, a gap of 4,
  // Undo and a margin of 5. QRect::right() is the last pixel inside, hence the + 1: a button at x
  // 100 that is 75 wide has right() 174 and ends at 175.
  const int buttons =
      cancel->geometry().right() + 1 + du(10) + wide(preview, 50) + du(4) + wide(undo, 50) + du(5);
  const int fields = fieldLeft + du(100) + du(4) + browse + du(5);
  // Four check boxes with three gaps of 10 units between them and a margin of 5 at each end, as
  // Arrange lays them out. A fifth option needs its width and one more gap here.
  const int options = du(5) + wide(ignoreCase, 0) + wide(wholeWord, 0) + wide(regex, 0) +
                      wide(multiline, 0) + 3 * du(10) + du(5);
  // width() is still the template's width here, so the window never gets narrower than the
  // template made it.
  const int least = std::max({buttons, fields, options, width()});
  const int tall = MapDialogRect(BaseUnits(), 0, 0, 0, kHeight).height();
  // Equal least and greatest heights let the window grow in width only. Arrange is called directly
  // because Qt holds back the resize event of a window that is not yet visible.
  setMinimumSize(least, tall);
  setMaximumSize(QWIDGETSIZE_MAX, tall);
  resize(least, tall);
  Arrange();
}

// Works in two units: fixed places come from dialog units through MapDialogRect, while anything
// that depends on the window's width or on a size hint is in pixels. It moves and sizes only child
// widgets, never the dialog, so calling it from resizeEvent cannot loop.
void CParamDlg::Arrange() {
  auto* browseDir = GetDlgItem(res::IDC_BROWSE_DIR);
  auto* browsePairs = GetDlgItem(res::IDC_BROWSE_PAIRS);
  // Without the Browse buttons AddExtraControls has not run and there is nothing to arrange.
  // Beyond this point the template's fields, its recursion box, OK and Cancel are used with no
  // null check, so a template must contain them all.
  if (browseDir == nullptr || browsePairs == nullptr) return;
  const auto du = [this](int x, int y = 0) {
    return MapDialogRect(BaseUnits(), 0, 0, x, y).size();
  };
  const auto wide = [&](QWidget* widget, int least) {
    return std::max(du(least).width(), widget->sizeHint().width());
  };
  const int margin = du(5).width();
  const int buttonHeight = du(0, 14).height();
  const int browse = std::max(wide(browseDir, 50), wide(browsePairs, 50));
  const int browseLeft = width() - margin - browse;
  const int fieldRight = browseLeft - du(4).width();
  for (const int id : {res::IDC_TARGET_DIR, res::IDC_TARGET_FILES, res::IDC_PAIR_FILE}) {
    QWidget* edit = GetDlgItem(id);
    // The lower bound keeps a field usable, and its width above zero, however narrow the window
    // is.
    edit->resize(std::max(du(20).width(), fieldRight - edit->x()), edit->height());
  }
  // Sets a control's place in dialog units and hands the widget back for changes in pixels. A
  // width of 0 in the calls below is a placeholder that the next step replaces.
  const auto at = [&](int id, int x, int y, int cx, int cy) {
    if (QWidget* widget = GetDlgItem(id)) {
      widget->setGeometry(MapDialogRect(BaseUnits(), x, y, cx, cy));
    }
    return GetDlgItem(id);
  };
  const int fieldLeft = GetDlgItem(res::IDC_PAIR_FILE)->x();
  const int fieldHeight = GetDlgItem(res::IDC_PAIR_FILE)->height();
  // The lower rows span the window as the fields above do.
  const auto span = [&](QWidget* widget, int left, int right) {
    if (widget != nullptr) {
      widget->setGeometry(left, widget->y(), std::max(du(20).width(), right - left),
                          widget->height());
    }
  };
  QWidget* pairsLabel = at(res::IDC_PAIRS_LABEL, 5, kPairsLabelY, 150, 10);
  if (pairsLabel != nullptr) pairsLabel->resize(width() - 2 * margin, pairsLabel->height());
  span(at(res::IDC_PAIR_TABLE, 5, kTableY, 0, kTableHeight), margin, width() - margin);
  // The match options side by side, each as wide as its text.
  QWidget* before = at(res::IDC_IGNORE_CASE, 5, kMatchY, 0, 10);
  if (before != nullptr) before->resize(before->sizeHint().width(), before->height());
  for (const int id : {res::IDC_WHOLE_WORD, res::IDC_REGEX, res::IDC_MULTILINE}) {
    QWidget* option = at(id, 0, kMatchY, 0, 10);
    if (option == nullptr || before == nullptr) continue;
    // Each box starts 10 units after the one before it, so the row follows the font's text widths.
    // A box at x 8 that is 90 wide ends at 98, and the next starts at 98 plus the gap. `before`
    // moves on only past boxes that exist, so a missing one leaves no hole.
    option->setGeometry(before->geometry().right() + 1 + du(10).width(), before->y(),
                        option->sizeHint().width(), before->height());
    before = option;
  }
  for (const auto& [labelId, fieldId, y] :
       {std::tuple{res::IDC_INCLUDE_LABEL, res::IDC_INCLUDE, kIncludeY},
        std::tuple{res::IDC_EXCLUDE_LABEL, res::IDC_EXCLUDE, kExcludeY}}) {
    QWidget* field = at(fieldId, 0, y, 0, 11);
    if (field != nullptr) {
      // Left edge, right edge and height are taken from the fields above, so all the edit fields
      // line up; only y comes from the row constant.
      field->setGeometry(fieldLeft, field->y(), std::max(du(20).width(), fieldRight - fieldLeft),
                         fieldHeight);
    }
    QWidget* fieldLabel = at(labelId, 5, y, 0, 10);
    if (fieldLabel != nullptr) {
      fieldLabel->resize(fieldLeft - fieldLabel->x() - du(2).width(), fieldLabel->height());
    }
  }
  span(at(res::IDC_BACKUP_NOTE, 5, kBackupNoteY, 0, kBackupNoteHeight), margin, width() - margin);
  // OK and Cancel keep the template's places across, under the rows added above them.
  for (const int id : {res::IDOK, res::IDCANCEL}) {
    QWidget* push = GetDlgItem(id);
    push->move(push->x(), MapDialogRect(BaseUnits(), 0, kButtonsY, 0, 0).y());
  }
  const auto besideField = [&](QWidget* button, int fieldId) {
    const QRect field = GetDlgItem(fieldId)->geometry();
    // Centres the button on its field. With a field at y 20, 22 high, center().y() is 30; a button
    // 28 high goes to 30 - 14 + 1 = 17 and stands out 3 pixels above and 3 below.
    button->setGeometry(browseLeft, field.center().y() - buttonHeight / 2 + 1, browse,
                        buttonHeight);
  };
  besideField(browseDir, res::IDC_TARGET_DIR);
  besideField(browsePairs, res::IDC_PAIR_FILE);

  // The template's check box is narrower than its text in most desktop fonts.
  QWidget* recurseBox = GetDlgItem(res::IDC_RECURSE);
  recurseBox->resize(std::max(du(106).width(), recurseBox->sizeHint().width()),
                     recurseBox->height());
  const QRect recurse = recurseBox->geometry();
  QWidget* keep = GetDlgItem(res::IDC_KEEP_BACKUPS);
  // Has to follow the resize of the recursion box, as its left edge is measured from that box's
  // new right edge.
  keep->setGeometry(recurse.right() + 1 + du(10).width(), recurse.y(), keep->sizeHint().width(),
                    recurse.height());

  const QRect cancel = GetDlgItem(res::IDCANCEL)->geometry();
  QWidget* preview = GetDlgItem(res::IDC_PREVIEW);
  QWidget* undo = GetDlgItem(res::IDC_UNDO);
  preview->setGeometry(cancel.right() + 1 + du(10).width(), cancel.y(), wide(preview, 50),
                       cancel.height());
  const int undoWidth = wide(undo, 50);
  // Undo is held to the right margin while Preview stays beside Cancel, so extra width opens
  // between the two. At the least width from AddExtraControls about 4 units remain there.
  undo->setGeometry(width() - margin - undoWidth, cancel.y(), undoWidth, cancel.height());
}

void CParamDlg::resizeEvent(QResizeEvent* event) {
  CDialog::resizeEvent(event);
  Arrange();
}

void CParamDlg::showEvent(QShowEvent* event) {
  // The style sizes the controls only now, so the natural sizes may have changed.
  Arrange();
  CDialog::showEvent(event);
}

// Preview's state is set only here, so m_preview must be assigned before the dialog is
// initialised. The undo controls can be refreshed later through ShowBackupState.
bool CParamDlg::OnInitDialog() {
  const bool focusFirst = CDialog::OnInitDialog();
  if (auto* preview = Item<QPushButton>(res::IDC_PREVIEW)) preview->setEnabled(bool(m_preview));
  ShowBackupState();
  return focusFirst;
}

// Undo needs both a callback and m_bCanUndo. The note is repeated as its own tool tip, so text
// that does not fit in its two lines can still be read. Hiding an empty note does not move the
// buttons, as their row is fixed.
void CParamDlg::ShowBackupState() {
  if (auto* undo = Item<QPushButton>(res::IDC_UNDO)) {
    undo->setEnabled(bool(m_undoLast) && m_bCanUndo);
    undo->setToolTip(m_undoToolTip);
  }
  if (auto* note = Item<StaticText>(res::IDC_BACKUP_NOTE)) {
    note->setText(m_backupNote);
    note->setToolTip(m_backupNote);
    note->setVisible(!m_backupNote.isEmpty());
  }
}

// Returning without the base call keeps the dialog open. CheckRows goes first because
// CheckPatterns looks only at rows with a search string and would pass over a row that lacks one.
void CParamDlg::OnOK() {
  if (!CheckRows() || !CheckPatterns()) return;
  CDialog::OnOK();
}

QWidget* CParamDlg::InitialFocus() const {
  // The first field still to fill in takes the typing; with all filled in, Enter runs.
  for (const int id : {res::IDC_TARGET_DIR, res::IDC_TARGET_FILES, res::IDC_PAIR_FILE}) {
    auto* edit = Item<QLineEdit>(id);
    if (edit == nullptr || !edit->text().isEmpty()) continue;
    // Pairs in the table need no pair file.
    if (id == res::IDC_PAIR_FILE && Pairs() != nullptr && !Pairs()->Pairs().empty()) continue;
    return edit;
  }
  return GetDlgItem(res::IDOK);
}

PairTable* CParamDlg::Pairs() const {
  return qobject_cast<PairTable*>(GetDlgItem(res::IDC_PAIR_TABLE));
}

bool CParamDlg::CheckRows() {
  PairTable* table = Pairs();
  // Rows count from 0 in the table and from 1 in the message. A dialog without the table gives -1
  // and passes.
  const int row = table != nullptr ? table->RowWithoutSearch() : -1;
  if (row < 0) return true;
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  QStringLiteral("Row %1 of \"Search and replace\" has a replacement but no "
                                 "search string. Type what to search for, or delete the row "
                                 "(Delete).")
                      .arg(row + 1),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  MakeCopyable(box);
  box.exec();
  // Done after the box has closed, so the focus lands on the search cell to be filled in.
  table->setCurrentCell(row, 0);
  table->setFocus(Qt::OtherFocusReason);
  return false;
}

// Tests the rows one by one and stops at the first that is refused, so the user sees one message
// at a time. Without regular expressions there is nothing to compile and every row passes.
bool CParamDlg::CheckPatterns() {
  const auto checked = [this](int id) {
    const auto* box = Item<QCheckBox>(id);
    return box != nullptr && box->isChecked();
  };
  PairTable* table = Pairs();
  if (table == nullptr || !checked(res::IDC_REGEX)) return true;
  // The options are read from the check boxes and not from the members, which still hold the
  // caller's values until the exchange after this check.
  MatchOptions match;
  match.ignoreCase = checked(res::IDC_IGNORE_CASE);
  match.word = checked(res::IDC_WHOLE_WORD);
  match.regex = true;
  match.multiline = checked(res::IDC_MULTILINE);
  const PairList pairs = table->Pairs();
  // `rows` runs parallel to `pairs` and maps back to table rows, since rows without a search
  // string are left out of `pairs`. With rows 0 and 2 filled and row 1 empty it is {0, 2}, so the
  // second pair is reported as "Row 3".
  const std::vector<int> rows = table->PairRows();
  for (std::size_t i = 0; i < pairs.size() && i < rows.size(); ++i) {
    PairList one;
    one.Add(pairs.searchStrings[i], pairs.replaceStrings[i]);
    const std::string place = "Row " + std::to_string(rows[i] + 1) + " of \"Search and replace\"";
    std::vector<PairFileWarning> warnings;  // a row is no pair file: an empty match is as typed
    const std::string refusal =
        RefusedPatterns(one, {PairOrigin{{}, i + 1, place}}, match, warnings);
    if (refusal.empty()) continue;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromLocal8Bit(refusal.data(), static_cast<qsizetype>(refusal.size())),
                    QMessageBox::Ok, this);
    // Without this Qt may take a message containing something like a named group's <name> for rich
    // text and swallow part of it.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    MakeCopyable(box);
    box.exec();
    table->setCurrentCell(rows[i], 0);
    table->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void CParamDlg::ExchangePairs(bool saveAndValidate) {
  PairTable* table = Pairs();
  if (table == nullptr) return;
  if (saveAndValidate) {
    m_pairs = table->Pairs();
  } else {
    table->SetPairs(m_pairs);
  }
}

void CParamDlg::ExchangePatterns(bool saveAndValidate, int id, std::vector<std::string>& patterns) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  if (!saveAndValidate) {
    const QString shown = JoinPatterns(patterns);
    edit->setText(shown);
    // Keeps the shown text together with the patterns behind it, for comparison when the field is
    // read back.
    m_shownPatterns[id] = {shown, patterns};
    return;
  }
  const auto given = m_shownPatterns.find(id);
  // Unchanged text returns the original list, because showing and splitting can lose something: an
  // empty pattern would vanish and undecodable bytes would be replaced. The comparison is by text,
  // so an edit that is typed back counts as unchanged. A field that was never shown is always
  // split.
  if (given != m_shownPatterns.end() && given->second.first == edit->text()) {
    patterns = given->second.second;
  } else {
    patterns = SplitPatterns(edit->text());
  }
}

// The chooser starts at what is typed if that exists, and for the directory field only if it is a
// directory; a relative path is resolved against the current directory. Otherwise it starts in the
// current directory.
void CParamDlg::OnBrowse(int id) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  const QFileInfo typed(edit->text());
  QString chosen;
  if (id == res::IDC_TARGET_DIR) {
    const QString start =
        !edit->text().isEmpty() && typed.isDir() ? typed.absoluteFilePath() : QDir::currentPath();
    chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Target directory"), start);
  } else {
    const QString start =
        !edit->text().isEmpty() && typed.exists() ? typed.absoluteFilePath() : QDir::currentPath();
    chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Replace-String File"), start);
  }
  if (chosen.isEmpty()) return;  // the user cancelled: the field keeps what it had
  edit->setText(chosen);
  edit->setFocus(Qt::OtherFocusReason);
}

// The same two checks as OK, then the members are filled for the callback and put back if it
// returns false. The controls are not touched, so the typed text is still there afterwards. A
// member added to DoDataExchange has to be saved and restored here as well.
void CParamDlg::OnPreview() {
  if (!m_preview || !CheckRows() || !CheckPatterns()) return;
  // Going back from the preview must leave the members as the caller gave them.
  const std::string dir = m_strTargetDir, files = m_strTargetFiles, pairFile = m_strPairFile;
  const bool recurse = m_bRecurse, keep = m_bKeepBackups;
  const bool ignoreCase = m_bIgnoreCase, wholeWord = m_bWholeWord;
  const bool regex = m_bRegex, multiline = m_bMultiline;
  const PairList pairs = m_pairs;
  const std::vector<std::string> include = m_includePatterns, exclude = m_excludePatterns;
  UpdateData(true);
  // The checks and the exchange are already done, so EndDialog is called directly and the members
  // keep the typed values.
  if (m_preview(*this)) {
    EndDialog(res::IDOK);
    return;
  }
  m_strTargetDir = dir;
  m_strTargetFiles = files;
  m_strPairFile = pairFile;
  m_bRecurse = recurse;
  m_bKeepBackups = keep;
  m_bIgnoreCase = ignoreCase;
  m_bWholeWord = wholeWord;
  m_bRegex = regex;
  m_bMultiline = multiline;
  m_pairs = pairs;
  m_includePatterns = include;
  m_excludePatterns = exclude;
}

// Takes exactly one local file or folder that exists. Both the directory and the pattern field
// accept either kind, as Drop sorts them out; the pair-file field refuses a folder. An empty
// result means refusal.
QString CParamDlg::AcceptedDrop(int id, const QMimeData* data) const {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  QString path = url.toLocalFile();
  const QFileInfo info(path);
  if (!info.exists()) return {};
  switch (id) {
    case res::IDC_TARGET_DIR:
    case res::IDC_TARGET_FILES:
      return path;
    case res::IDC_PAIR_FILE:
      return info.isDir() ? QString() : path;
    default:
      return {};
  }
}

// For the directory and pattern fields the kind of thing dropped decides, not the field: a folder
// sets the directory and leaves the pattern alone, while /src/main.c sets the directory to /src
// and the pattern to main.c. The path must have passed AcceptedDrop.
void CParamDlg::Drop(int id, const QString& path) {
  auto* dir = Item<QLineEdit>(res::IDC_TARGET_DIR);
  auto* pattern = Item<QLineEdit>(res::IDC_TARGET_FILES);
  auto* pairs = Item<QLineEdit>(res::IDC_PAIR_FILE);
  const QFileInfo info(path);
  if (id == res::IDC_PAIR_FILE) {
    if (pairs != nullptr) pairs->setText(path);
    return;
  }
  if (info.isDir()) {
    if (dir != nullptr) dir->setText(path);
    return;
  }
  if (dir != nullptr) dir->setText(info.absolutePath());
  if (pattern != nullptr) pattern->setText(info.fileName());
}

bool CParamDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return CDialog::eventFilter(watched, event);
  }
  int id = 0;
  for (const auto& [controlId, widget] : Controls()) {
    if (widget == watched) id = controlId;
  }
  // The drag-enter and drag-move events derive from QDropEvent in Qt, so one cast serves all three
  // types let through above.
  auto* drag = static_cast<QDropEvent*>(event);
  // Plain text is left to the field; a file or folder it does not take must not become the
  // text of its address.
  if (!drag->mimeData()->hasUrls()) return CDialog::eventFilter(watched, event);
  const QString path = AcceptedDrop(id, drag->mimeData());
  if (path.isEmpty()) {
    // Returning true keeps the event from the field, which would otherwise handle the drop itself.
    drag->ignore();
    return true;
  }
  // Enter and move are accepted too, as a widget that refuses them gets no drop; only the drop
  // itself changes the fields.
  drag->acceptProposedAction();
  if (type == QEvent::Drop) Drop(id, path);
  return true;
}

// True copies from the controls to the members, false the other way. A member whose control is
// missing keeps its value. m_bMultiline takes the box's state even while the box is disabled, so
// it means something only together with m_bRegex.
void CParamDlg::DoDataExchange(bool saveAndValidate) {
  ExchangeText(saveAndValidate, res::IDC_TARGET_FILES, m_strTargetFiles);
  if (auto* check = Item<QCheckBox>(res::IDC_RECURSE)) {
    if (saveAndValidate) {
      m_bRecurse = check->isChecked();
    } else {
      check->setChecked(m_bRecurse);
    }
  }
  ExchangeText(saveAndValidate, res::IDC_PAIR_FILE, m_strPairFile);
  ExchangeText(saveAndValidate, res::IDC_TARGET_DIR, m_strTargetDir);
  const auto check = [this, saveAndValidate](int id, bool& value) {
    if (auto* box = Item<QCheckBox>(id)) {
      if (saveAndValidate) {
        value = box->isChecked();
      } else {
        box->setChecked(value);
      }
    }
  };
  check(res::IDC_KEEP_BACKUPS, m_bKeepBackups);
  ExchangePairs(saveAndValidate);
  check(res::IDC_IGNORE_CASE, m_bIgnoreCase);
  check(res::IDC_WHOLE_WORD, m_bWholeWord);
  check(res::IDC_REGEX, m_bRegex);
  check(res::IDC_MULTILINE, m_bMultiline);
  ExchangePatterns(saveAndValidate, res::IDC_INCLUDE, m_includePatterns);
  ExchangePatterns(saveAndValidate, res::IDC_EXCLUDE, m_excludePatterns);
}

void CParamDlg::ExchangeText(bool saveAndValidate, int id, std::string& value) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  if (!saveAndValidate) {
    const QString shown =
        QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size()));
    edit->setText(shown);
    // Replaced each time the field is filled, so the comparison below is with the latest value
    // shown.
    m_shown[id] = {shown, value};
    return;
  }
  const QString typed = edit->text();
  const auto given = m_shown.find(id);
  // In a UTF-8 locale a name with the byte FF is shown with a replacement character, which would
  // encode as EF BF BD and name another file. Unchanged text therefore gives back the stored
  // bytes, and only edited text is encoded.
  if (given != m_shown.end() && given->second.first == typed) {
    value = given->second.second;
  } else {
    const QByteArray bytes = typed.toLocal8Bit();
    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
}

}  // namespace mirevo
