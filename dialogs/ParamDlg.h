// The parameter dialog: target directory, target pattern, pair-file name and recursion. It checks
// nothing; after IDOK the members hold exactly what was typed, and after any other result they
// keep the values the caller gave.
//
// The path fields complete names from the file system and take drops from a file manager: a
// folder on the directory field, a file on the pair-file field, and a file on the directory or
// pattern field gives its directory and its name as the pattern.
//
// Beside the template's controls it has a Browse button for the directory and for the pair
// file, "Keep backups", "Preview..." and "Undo last run...", and below the template's rows the
// strings to replace (a table of search and replacement, as --pair gives them), the match
// options (-i, -w, --regex and -U), the --include and --exclude patterns and a line on the backups;
// OK, Cancel, Preview and Undo sit under them. The window grows in width; the path and pattern
// fields and the table grow with it and the buttons keep to its right edge.
//
// In the table, typing into the empty last row adds a pair (a new empty row follows), Insert
// adds an empty row above the current one and Delete removes the current row. A row with a
// replacement but no search string is refused at OK and Preview, with the focus put on it; so is,
// with "Regular expressions", a row whose pattern or replacement the engine refuses.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/PairList.h"
#include "dialogs/Dialog.h"

class QMimeData;

namespace mirevo {

class PairTable;

class CParamDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CParamDlg(QWidget* parent = nullptr);

  std::string m_strTargetFiles;
  bool m_bRecurse = false;
  std::string m_strPairFile;
  std::string m_strTargetDir;
  bool m_bKeepBackups = true;
  // The rows of the table, in order, the empty ones left out: applied after the pair file's
  // pairs, each string exactly as typed (no quoting, no caret escapes). With any, the pair file
  // may be left empty.
  PairList m_pairs;
  bool m_bIgnoreCase = false;                  // -i
  bool m_bWholeWord = false;                   // -w
  bool m_bRegex = false;                       // --regex
  bool m_bMultiline = false;                   // -U, taken only with m_bRegex
  std::vector<std::string> m_includePatterns;  // --include
  std::vector<std::string> m_excludePatterns;  // --exclude
  // Where the backups go and what the kept runs take, shown under the options; empty: no line.
  QString m_backupNote;

  // Preview: called with the members holding what was typed; true when the user chose to run,
  // which ends the dialog with IDOK. Without it the button is disabled.
  std::function<bool(CParamDlg&)> m_preview;
  // Undo last run: called on the button; without it the button is disabled. Its tool tip says
  // which run it takes back.
  std::function<void(CParamDlg&)> m_undoLast;
  QString m_undoToolTip;
  // False disables Undo, as after the undo of the last run that can be undone.
  bool m_bCanUndo = true;

  // Shows m_undoToolTip, m_bCanUndo and m_backupNote again, after m_undoLast changed them.
  void ShowBackupState();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(bool saveAndValidate) override;
  void OnOK() override;
  // The first of the directory, the pattern and the pair file that is empty (the pair file only
  // without pairs in the table), else OK.
  QWidget* InitialFocus() const override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A field's bytes travel through the locale's codec; one left as it was shown gives back the
  // bytes it was given, so a name that is not valid in the codec survives an OK.
  void ExchangeText(bool saveAndValidate, int id, std::string& value);
  // Patterns are shown separated by spaces, a pattern with a space in quotes, and read back as
  // the pair file's tokens are; a field left as it was shown gives back the patterns it was given.
  void ExchangePatterns(bool saveAndValidate, int id, std::vector<std::string>& patterns);
  void ExchangePairs(bool saveAndValidate);
  // Refuses a row with a replacement and no search string, with a box and the focus on it; true
  // when there is none.
  bool CheckRows();
  // With "Regular expressions": refuses a row whose pattern or replacement the engine refuses,
  // with a box that names the row, the column and the engine's message, and the focus on the
  // row; true when there is none.
  bool CheckPatterns();

  // The local path a drop on field `id` would use, or empty when the field does not take it.
  QString AcceptedDrop(int id, const QMimeData* data) const;
  void Drop(int id, const QString& path);

  void AddExtraControls();
  // Places the fields and buttons for the window's width.
  void Arrange();
  void OnBrowse(int id);
  void OnPreview();

  PairTable* Pairs() const;

  std::map<int, std::pair<QString, std::string>> m_shown;
  std::map<int, std::pair<QString, std::vector<std::string>>> m_shownPatterns;
};

}  // namespace mirevo
