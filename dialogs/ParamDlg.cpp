/*
 * Extends a template dialog with controls made in code, places them by hand and moves values
 * between the fields and the public members. The constructor attaches the path help, then
 * AddExtraControls creates and registers the buttons, sets the tab order and the smallest size,
 * and calls Arrange, which runs again on resize and show. Browsing and dropping write to the
 * fields alone; the members follow in DoDataExchange, and OnPreview puts them back when the user
 * does not go on to run. ExchangeText and m_shown together keep an untouched field's original
 * bytes.
 */
#include "dialogs/ParamDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>

#include "dialogs/PathField.h"
#include "res/Resource.h"

namespace mirevo {

CParamDlg::CParamDlg(QWidget* parent) : CDialog(res::IDD_PARAMS, parent) {
  if (auto* dir = Item<QLineEdit>(res::IDC_TARGET_DIR))
    new PathCompleter(PathKind::kDirectory, dir);
  // The line edit is the completer's parent and deletes it, so no pointer is kept.
  if (auto* pairs = Item<QLineEdit>(res::IDC_PAIR_FILE)) new PathCompleter(PathKind::kFile, pairs);
  for (const int id : {res::IDC_TARGET_DIR, res::IDC_TARGET_FILES, res::IDC_PAIR_FILE}) {
    if (auto* edit = Item<QLineEdit>(id)) {
      ShowWholeTextWhenClipped(edit, id != res::IDC_TARGET_FILES);
      // Qt asks the filter installed last first, so the dialog sees a drop before the clip watcher
      // and before the field's own handling.
      edit->installEventFilter(this);
    }
  }
  // AddExtraControls uses the template's directory field and Cancel button without a null check,
  // so it needs a template.
  if (Template() != nullptr) AddExtraControls();
}

void CParamDlg::AddExtraControls() {
  // Makes a button owned by the dialog and registers it under its id, by which Arrange and
  // OnInitDialog look it up later.
  const auto button = [this](int id, const QString& text) {
    auto* push = new QPushButton(text, this);
    push->setFont(font());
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
  connect(undo, &QPushButton::clicked, this, [this] {
    // Tested at the click, not at connect time: the constructor makes this connection before the
    // caller can assign m_undoLast.
    if (m_undoLast) m_undoLast(*this);
  });

  // After the template's order, each new control beside the one it serves.
  const auto after = [this](int first, int second) {
    // setTabOrder moves the second widget directly behind the first, so the calls below must run
    // from front to back, each building on the place the one before has fixed.
    QWidget* a = GetDlgItem(first);
    QWidget* b = GetDlgItem(second);
    if (a != nullptr && b != nullptr) setTabOrder(a, b);
  };
  after(res::IDC_PAIR_FILE, res::IDC_BROWSE_PAIRS);
  after(res::IDC_BROWSE_PAIRS, res::IDC_TARGET_DIR);
  after(res::IDC_TARGET_DIR, res::IDC_BROWSE_DIR);
  after(res::IDC_BROWSE_DIR, res::IDC_KEEP_BACKUPS);
  after(res::IDC_KEEP_BACKUPS, res::IDC_PREVIEW);
  after(res::IDC_PREVIEW, res::IDC_UNDO);

  // The template's height, and a width with room for the new controls at their natural size.
  const auto du = [this](int x) { return MapDialogRect(BaseUnits(), 0, 0, x, 0).width(); };
  // The larger of a width in dialog units and the widget's size hint, so a long label or a wide
  // font is not cut off.
  const auto wide = [&](QWidget* widget, int least) {
    return std::max(du(least), widget->sizeHint().width());
  };
  const int browse = std::max(wide(browseDir, 50), wide(browsePairs, 50));
  const int fieldLeft = GetDlgItem(res::IDC_TARGET_DIR)->x();
  const QWidget* cancel = GetDlgItem(res::IDCANCEL);
  // QRect::right() is the last column inside the rectangle, hence the + 1: a button at x 200 with
  // width 75 has right() 274, and the next free column is 275. The gaps here must match those
  // Arrange uses.
  const int buttons =
      cancel->geometry().right() + 1 + du(10) + wide(preview, 50) + du(4) + wide(undo, 50) + du(5);
  // Leaves the directory field at least 100 units beside its Browse button.
  const int fields = fieldLeft + du(100) + du(4) + browse + du(5);
  const int least = std::max({buttons, fields, width()});
  // Equal minimum and maximum heights fix the height, while the width may grow freely.
  setMinimumSize(least, height());
  setMaximumSize(QWIDGETSIZE_MAX, height());
  resize(least, height());
  // Called directly because a hidden widget gets its resize event only when it is shown.
  Arrange();
}

// Lays the controls out from the current width: left edges and rows come from the template, while
// the Browse and Undo buttons hang from the right edge. It works from absolute positions, so
// repeated calls do not add up.
void CParamDlg::Arrange() {
  auto* browseDir = GetDlgItem(res::IDC_BROWSE_DIR);
  auto* browsePairs = GetDlgItem(res::IDC_BROWSE_PAIRS);
  // A resize can arrive before the Browse buttons exist. The other extra controls are used below
  // without a check, so AddExtraControls must register them all before it resizes the window.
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
    // The left edge stays and the right edge moves to the gap before Browse; the width does not
    // fall below 20 units.
    edit->resize(std::max(du(20).width(), fieldRight - edit->x()), edit->height());
  }
  const auto besideField = [&](QWidget* button, int fieldId) {
    const QRect field = GetDlgItem(fieldId)->geometry();
    // Centres the button on its field. A field at y 10 with height 21 has its centre at 20; a
    // button 24 high then starts at 20 - 12 + 1 = 9 and has its centre at 20 too.
    button->setGeometry(browseLeft, field.center().y() - buttonHeight / 2 + 1, browse,
                        buttonHeight);
  };
  besideField(browseDir, res::IDC_TARGET_DIR);
  besideField(browsePairs, res::IDC_PAIR_FILE);

  // The template's check box is narrower than its text in most desktop fonts.
  QWidget* recurseBox = GetDlgItem(res::IDC_RECURSE);
  recurseBox->resize(std::max(du(106).width(), recurseBox->sizeHint().width()),
                     recurseBox->height());
  // Read after the resize above, because the backup box starts from the new right edge.
  const QRect recurse = recurseBox->geometry();
  QWidget* keep = GetDlgItem(res::IDC_KEEP_BACKUPS);
  keep->setGeometry(recurse.right() + 1 + du(10).width(), recurse.y(), keep->sizeHint().width(),
                    recurse.height());

  const QRect cancel = GetDlgItem(res::IDCANCEL)->geometry();
  QWidget* preview = GetDlgItem(res::IDC_PREVIEW);
  QWidget* undo = GetDlgItem(res::IDC_UNDO);
  preview->setGeometry(cancel.right() + 1 + du(10).width(), cancel.y(), wide(preview, 50),
                       cancel.height());
  const int undoWidth = wide(undo, 50);
  // Undo is placed from the right edge and Preview from Cancel, so extra width opens up between
  // the two.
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

bool CParamDlg::OnInitDialog() {
  const bool focusFirst = CDialog::OnInitDialog();
  // The callbacks and the tool tip are read here once, so the caller has to set them before the
  // dialog is initialised.
  if (auto* preview = Item<QPushButton>(res::IDC_PREVIEW)) preview->setEnabled(bool(m_preview));
  if (auto* undo = Item<QPushButton>(res::IDC_UNDO)) {
    undo->setEnabled(bool(m_undoLast));
    undo->setToolTip(m_undoToolTip);
  }
  return focusFirst;
}

void CParamDlg::OnBrowse(int id) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  const QFileInfo typed(edit->text());
  QString chosen;
  if (id == res::IDC_TARGET_DIR) {
    // A relative entry is resolved against the current directory; text that names no directory
    // starts the chooser there instead.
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

void CParamDlg::OnPreview() {
  if (!m_preview) return;
  // Going back from the preview must leave the members as the caller gave them.
  const std::string dir = m_strTargetDir, files = m_strTargetFiles, pairs = m_strPairFile;
  const bool recurse = m_bRecurse, keep = m_bKeepBackups;
  UpdateData(true);
  // True keeps the typed values in the members as the result of IDOK. On false the members go back
  // to the copies, while the fields keep their text for further editing.
  if (m_preview(*this)) {
    EndDialog(res::IDOK);
    return;
  }
  m_strTargetDir = dir;
  m_strTargetFiles = files;
  m_strPairFile = pairs;
  m_bRecurse = recurse;
  m_bKeepBackups = keep;
}

QString CParamDlg::AcceptedDrop(int id, const QMimeData* data) const {
  // Several items at once are refused, since a field holds one path.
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
      // A folder cannot serve as the pair file.
      return info.isDir() ? QString() : path;
    default:
      return {};
  }
}

void CParamDlg::Drop(int id, const QString& path) {
  auto* dir = Item<QLineEdit>(res::IDC_TARGET_DIR);
  auto* pattern = Item<QLineEdit>(res::IDC_TARGET_FILES);
  auto* pairs = Item<QLineEdit>(res::IDC_PAIR_FILE);
  const QFileInfo info(path);
  if (id == res::IDC_PAIR_FILE) {
    if (pairs != nullptr) pairs->setText(path);
    return;
  }
  // A folder goes to the directory field even when dropped on the pattern field, and the pattern
  // stays as it was.
  if (info.isDir()) {
    if (dir != nullptr) dir->setText(path);
    return;
  }
  // "/data/notes.txt" puts "/data" in the directory field and "notes.txt" in the pattern field.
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
  // Drag-enter and drag-move events derive from QDropEvent, so one cast serves all three types.
  auto* drag = static_cast<QDropEvent*>(event);
  // Plain text is left to the field; a file or folder it does not take must not become the
  // text of its address.
  if (!drag->mimeData()->hasUrls()) return CDialog::eventFilter(watched, event);
  const QString path = AcceptedDrop(id, drag->mimeData());
  if (path.isEmpty()) {
    drag->ignore();
    return true;
  }
  // Enter and move must be accepted as well, or Qt would not deliver the drop; the fields change
  // on the drop itself.
  drag->acceptProposedAction();
  if (type == QEvent::Drop) Drop(id, path);
  return true;
}

// True copies from the controls to the members, false the other way. A control that is absent
// leaves its member alone.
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
  if (auto* keep = Item<QCheckBox>(res::IDC_KEEP_BACKUPS)) {
    if (saveAndValidate) {
      m_bKeepBackups = keep->isChecked();
    } else {
      keep->setChecked(m_bKeepBackups);
    }
  }
}

void CParamDlg::ExchangeText(bool saveAndValidate, int id, std::string& value) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  if (!saveAndValidate) {
    const QString shown =
        QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size()));
    edit->setText(shown);
    // Keeps the text together with the bytes it came from, for the comparison when the field is
    // read back.
    m_shown[id] = {shown, value};
    return;
  }
  const QString typed = edit->text();
  const auto given = m_shown.find(id);
  // In a UTF-8 locale the lone byte E9 is shown as U+FFFD, which would encode back as EF BF BD;
  // equal text returns the stored E9 instead. Text that was edited and then restored counts as
  // equal too.
  if (given != m_shown.end() && given->second.first == typed) {
    value = given->second.second;
  } else {
    const QByteArray bytes = typed.toLocal8Bit();
    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
}

}  // namespace mirevo
