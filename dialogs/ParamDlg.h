// The parameter dialog: target directory, target pattern, pair-file name and recursion. It checks
// nothing; after IDOK the members hold exactly what was typed, and after any other result they
// keep the values the caller gave.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "dialogs/Dialog.h"

namespace mirevo {

class CParamDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CParamDlg(QWidget* parent = nullptr);

  std::string m_strTargetFiles;
  bool m_bRecurse = false;
  std::string m_strPairFile;
  std::string m_strTargetDir;

 protected:
  void DoDataExchange(bool saveAndValidate) override;

 private:
  // A field's bytes travel through the locale's codec; one left as it was shown gives back the
  // bytes it was given, so a name that is not valid in the codec survives an OK.
  void ExchangeText(bool saveAndValidate, int id, std::string& value);

  std::map<int, std::pair<QString, std::string>> m_shown;
};

}  // namespace mirevo
