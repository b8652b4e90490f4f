#include "dialogs/ParamDlg.h"

#include <QCheckBox>
#include <QLineEdit>

#include "res/Resource.h"

namespace mirevo {

CParamDlg::CParamDlg(QWidget* parent) : CDialog(res::IDD_PARAMS, parent) {}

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
