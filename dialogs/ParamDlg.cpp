#include "dialogs/ParamDlg.h"

#include <QCheckBox>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "dialogs/PathField.h"
#include "res/Resource.h"

namespace mirevo {

CParamDlg::CParamDlg(QWidget* parent) : CDialog(res::IDD_PARAMS, parent) {
  if (auto* dir = Item<QLineEdit>(res::IDC_TARGET_DIR))
    new PathCompleter(PathKind::kDirectory, dir);
  if (auto* pairs = Item<QLineEdit>(res::IDC_PAIR_FILE)) new PathCompleter(PathKind::kFile, pairs);
  for (const int id : {res::IDC_TARGET_DIR, res::IDC_TARGET_FILES, res::IDC_PAIR_FILE}) {
    if (auto* edit = Item<QLineEdit>(id)) {
      ShowWholeTextWhenClipped(edit);
      edit->installEventFilter(this);
    }
  }
}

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
  auto* drag = static_cast<QDropEvent*>(event);
  // Plain text is left to the field; a file or folder it does not take must not become the
  // text of its address.
  if (!drag->mimeData()->hasUrls()) return CDialog::eventFilter(watched, event);
  const QString path = AcceptedDrop(id, drag->mimeData());
  if (path.isEmpty()) {
    drag->ignore();
    return true;
  }
  drag->acceptProposedAction();
  if (type == QEvent::Drop) Drop(id, path);
  return true;
}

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
}

void CParamDlg::ExchangeText(bool saveAndValidate, int id, std::string& value) {
  auto* edit = Item<QLineEdit>(id);
  if (edit == nullptr) return;
  if (!saveAndValidate) {
    const QString shown =
        QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size()));
    edit->setText(shown);
    m_shown[id] = {shown, value};
    return;
  }
  const QString typed = edit->text();
  const auto given = m_shown.find(id);
  if (given != m_shown.end() && given->second.first == typed) {
    value = given->second.second;
  } else {
    const QByteArray bytes = typed.toLocal8Bit();
    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
}

}  // namespace mirevo
