// The preview window: the pair file's warnings, if it gave any, above the list; the dry run for
// the parameters entered, on a thread of its own, listed as it goes (every file that would change
// with its count per pair, every file that would be refused with the reason), and the selected
// file's diff with added and removed lines coloured. "Run" ends it with IDOK, "Back", Esc or the
// close box with IDCANCEL; "Stop" ends the dry run early, and closing the window stops it too.
#pragma once

#include <QDialog>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Preview.h"
#include "core/base/PairList.h"
#include "core/base/RunParameters.h"
#include "dialogs/RunWorker.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace mirevo {

class CPreviewDlg : public QDialog {
  Q_OBJECT

 public:
  // `pairs` must outlive the window.
  CPreviewDlg(const RunParameters& parameters, const PairList& pairs, QWidget* parent = nullptr);
  ~CPreviewDlg() override;

  // Starts the dry run and shows the window modally; IDOK when the user chose to run.
  int DoModal();

  // What the list holds so far, and whether the dry run has ended (complete, stopped or failed).
  const std::vector<PreviewFile>& Files() const { return m_files; }
  bool Finished() const { return m_finished; }
  QTreeWidget* List() const { return m_list; }
  QPlainTextEdit* DiffView() const { return m_diff; }
  // The pair file's warnings, one a line; hidden when it gave none.
  QPlainTextEdit* Warnings() const { return m_warnings; }

  void done(int result) override;

  // Where the run keeps the originals of the files it changes, for the foot to say so with their
  // size; empty: it keeps none.
  QString m_backupPlace;

 private:
  void Start();
  void AddFile(const PreviewFile& file);
  void ShowProgress(std::size_t done);
  void Finish(const QString& note);
  void ShowSelected();

  RunParameters m_parameters;
  const PairList& m_pairs;
  std::string m_workingDir;
  std::vector<PreviewFile> m_files;
  std::size_t m_total = 0;
  std::uint64_t m_replacements = 0;
  std::size_t m_refused = 0;
  std::uint64_t m_changedBytes = 0;
  bool m_finished = false;
  // The size it opened at; another at its end is the user's, and the next preview opens at it.
  QSize m_openedAt;

  QLabel* m_status = nullptr;
  QPlainTextEdit* m_warnings = nullptr;
  QTreeWidget* m_list = nullptr;
  QPlainTextEdit* m_diff = nullptr;
  QPushButton* m_stopButton = nullptr;
  QPushButton* m_run = nullptr;
  QPushButton* m_back = nullptr;
  // Declared after what the dry run reads, so that it is joined before those go.
  RunWorker m_worker;
};

// The colours of the diff's added and removed lines for `palette`: the window's base colour
// tinted green or red, so the text colour stays readable in light and dark palettes alike.
QColor AddedLineColor(const QPalette& palette);
QColor RemovedLineColor(const QPalette& palette);
// The stronger tints of the bytes that differ within a changed line.
QColor AddedBytesColor(const QPalette& palette);
QColor RemovedBytesColor(const QPalette& palette);

}  // namespace mirevo
