// The parameter dialog: target directory, target pattern, pair-file name and recursion. It checks
// nothing; after IDOK the members hold exactly what was typed, and after any other result they
// keep the values the caller gave.
//
// The path fields complete names from the file system and take drops from a file manager: a
// folder on the directory field, a file on the pair-file field, and a file on the directory or
// pattern field gives its directory and its name as the pattern.
//
// Beside the template's controls it has a Browse button for the directory and for the pair
// file, "Keep backups", "Preview..." and "Undo last run...". The window grows in width; the
// path fields grow with it and the buttons keep to its right edge.
#pragma once

#include <QString>
#include <functional>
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
  bool m_bKeepBackups = true;

  // Preview: called with the members holding what was typed; true when the user chose to run,
  // which ends the dialog with IDOK. Without it the button is disabled.
  std::function<bool(CParamDlg&)> m_preview;
  // Undo last run: called on the button; without it the button is disabled. Its tool tip says
  // which run it takes back.
  std::function<void(CParamDlg&)> m_undoLast;
  QString m_undoToolTip;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(bool saveAndValidate) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A field's bytes travel through the locale's codec; one left as it was shown gives back the
  // bytes it was given, so a name that is not valid in the codec survives an OK.
  void ExchangeText(bool saveAndValidate, int id, std::string& value);

  // The local path a drop on field `id` would use, or empty when the field does not take it.
  QString AcceptedDrop(int id, const QMimeData* data) const;
  void Drop(int id, const QString& path);

  void AddExtraControls();
  // Places the fields and buttons for the window's width.
  void Arrange();
  void OnBrowse(int id);
  void OnPreview();

  std::map<int, std::pair<QString, std::string>> m_shown;
};

}  // namespace mirevo
