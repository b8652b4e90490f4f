// The parameter dialog: target directory, target pattern, pair-file name and recursion. It checks
// nothing; after IDOK the members hold exactly what was typed, and after any other result they
// keep the values the caller gave.
//
// The path fields complete names from the file system and take drops from a file manager: a
// folder on the directory field, a file on the pair-file field, and a file on the directory or
// pattern field gives its directory and its name as the pattern.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "dialogs/Dialog.h"

class QMimeData;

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A field's bytes travel through the locale's codec; one left as it was shown gives back the
  // bytes it was given, so a name that is not valid in the codec survives an OK.
  void ExchangeText(bool saveAndValidate, int id, std::string& value);

  // The local path a drop on field `id` would use, or empty when the field does not take it.
  QString AcceptedDrop(int id, const QMimeData* data) const;
  void Drop(int id, const QString& path);

  std::map<int, std::pair<QString, std::string>> m_shown;
};

}  // namespace mirevo
