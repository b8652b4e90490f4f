// The progress window's boxes after a stop or a failure: what the run had changed, and the undo
// that puts it back where the run kept backups.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <new>

#include "app/FailureText.h"
#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "app/UndoReport.h"
#include "core/backup/Undo.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "dialogs/BackToDialog.h"
#include "dialogs/CopyableBox.h"
#include "dialogs/FromBytes.h"
#include "dialogs/ProgressDlg.h"
#include "dialogs/ProgressRelay.h"

namespace mirevo {

namespace {

// What the user can do about a failure of this kind; empty when there is nothing to add.
QString HintFor(FileErrorCause cause) {
  // Every cause is named and there is no default, so a compiler that checks switches can point out
  // one added later. The empty result makes ReportFailure show its account of the run alone.
  switch (cause) {
    case FileErrorCause::kNotFound:
      return QStringLiteral(
          "The file or a directory on its path was removed or renamed while "
          "mirevo was running.");
    case FileErrorCause::kAccessDenied:
      return QStringLiteral(
          "Check that you may write the file, the directory it is in and the "
          "working directory, where the temporary file is made.");
    case FileErrorCause::kSharingViolation:
      return QStringLiteral(
          "Another program (or another mirevo) is using the file. Close it "
          "before you run mirevo on it again.");
    case FileErrorCause::kDiskFull:
      return QStringLiteral(
          "The disk or your quota is full. Free some space before you run "
          "mirevo on the remaining files.");
    case FileErrorCause::kNotRegularFile:
      return QStringLiteral(
          "Only regular files can be rewritten; choose a target pattern that "
          "leaves this one out.");
    case FileErrorCause::kOther:
      break;
  }
  return {};
}

}  // namespace

void CProgressDlg::PrepareBox(QMessageBox& box) {
  // The box is a local of the calling method; OfferUndo's box takes the place of the one before
  // it.
  m_box = &box;
  MakeCopyable(box);
  box.setWindowTitle(QCoreApplication::applicationName());
  // The texts hold paths and error messages, which must not be read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.setStandardButtons(QMessageBox::Ok);
  // Enter closes the box; Undo has to be chosen on purpose.
  box.setDefaultButton(QMessageBox::Ok);
}

QString CProgressDlg::ChangedList() const {
  QString text;
  for (const std::string& path : m_changedPaths) {
    text +=
        QStringLiteral("\n  ") + FromBytes(SanitizeForDisplay(DisplayPath(path, m_strWorkingDir)));
  }
  // The list of paths can be shorter than the count: 25 files changed with 20 paths kept end in
  // "and 5 more". The test also keeps the unsigned subtraction from wrapping round.
  if (m_filesChanged > m_changedPaths.size()) {
    text += QStringLiteral("\n  and %1 more")
                .arg(FromBytes(GroupDigits(m_filesChanged - m_changedPaths.size())));
  }
  return text;
}

void CProgressDlg::ReportStop() {
  SetHeadline(QStringLiteral("The run was stopped."));
  if (m_stopButton != nullptr) m_stopButton->setEnabled(false);
  QMessageBox box(this);
  PrepareBox(box);
  box.setIcon(QMessageBox::Information);
  // The file count is signed and may not be above zero yet; it then counts as 0, and the larger of
  // it and the files changed is shown below. Three files changed with no count read "3 of 3".
  const std::uint64_t total = m_fileCount > 0 ? static_cast<std::uint64_t>(m_fileCount) : 0;
  if (m_filesChanged == 0) {
    box.setText(QStringLiteral("The run was stopped before any file was changed."));
  } else {
    box.setText(QStringLiteral("The run was stopped: %1 of %2 had been changed.")
                    .arg(FromBytes(GroupDigits(m_filesChanged)),
                         FromBytes(CountOf(std::max(total, m_filesChanged), "file", "files"))));
  }
  QString text = m_filesChanged == 0
                     ? QStringLiteral("Every file holds what it held before.")
                     : QStringLiteral("Changed:") + ChangedList() +
                           QStringLiteral(
                               "\n\nThe other files hold what they held before; the "
                               "file in progress kept its old content.");
  QAbstractButton* undo = nullptr;
  // Undo needs both a backup directory and a changed file; otherwise there is no button, and
  // `undo` stays null.
  if (!m_strBackupDir.empty() && m_filesChanged > 0) {
    text += QStringLiteral(
                "\n\nThe originals of the files changed are kept in '%1'; Undo puts "
                "them back.")
                .arg(FromBytes(SanitizeForDisplay(m_strBackupDir)));
    undo = box.addButton(QStringLiteral("&Undo"), QMessageBox::DestructiveRole);
    undo->setToolTip(FromBytes(SanitizeForDisplay(m_strBackupDir)));
  }
  box.setInformativeText(text);
  box.exec();
  // A signal while the box was up ends the program instead.
  const bool signalled = m_pStopRequest != nullptr && m_pStopRequest->load();
  // The null test comes first because clickedButton() can be null too, and two nulls would compare
  // equal and start an undo nobody asked for.
  if (undo != nullptr && box.clickedButton() == undo && !signalled) OfferUndo();
}

void CProgressDlg::ReportFailure(const std::exception_ptr& error) {
  QMessageBox box(this);
  PrepareBox(box);
  box.setIcon(QMessageBox::Critical);
  // What the run had done before it stopped, and whether it can be taken back.
  QString done = FromBytes(ChangedSoFarText(m_filesChanged));
  QAbstractButton* undo = nullptr;
  QAbstractButton* back = nullptr;
  if (!m_strBackupDir.empty() && m_filesChanged > 0) {
    done += QStringLiteral(" Their originals are kept in '%1'; Undo puts them back.")
                .arg(FromBytes(SanitizeForDisplay(m_strBackupDir)));
    undo = box.addButton(QStringLiteral("&Undo"), QMessageBox::DestructiveRole);
    undo->setToolTip(FromBytes(SanitizeForDisplay(m_strBackupDir)));
  }
  // Puts the hint first, then a blank line, then what was changed; without a hint only the latter.
  const auto withDone = [&done](const QString& hint) {
    return hint.isEmpty() ? done : hint + QStringLiteral("\n\n") + done;
  };
  try {
    // `error` must not be null, as rethrowing a null pointer is undefined. The handlers go from
    // the particular to the general.
    std::rethrow_exception(error);
  } catch (const RunBlocked& blocked) {
    box.setText(FromBytes(DescribeBlocked(blocked, m_strWorkingDir)));
    // Only a blocked run can offer the way back to the dialog; after any other error `back` stays
    // null.
    if (m_bOfferBack) back = OfferBackToDialog(box);
  } catch (const FileError& fileError) {
    box.setText(FromBytes(DescribeFailure(fileError, m_currentPath, m_strWorkingDir)));
    box.setInformativeText(withDone(HintFor(fileError.cause())));
  } catch (const std::bad_alloc&) {
    // Takes the place of the critical icon set at the top.
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("Out of memory."));
    // Empty when no file was being worked on; there is then no place to name.
    if (!m_currentPath.empty()) {
      box.setInformativeText(withDone(
          QStringLiteral("The run stopped at '%1'. Files before it were rewritten with every "
                         "pair; files after it were not touched.")
              .arg(FromBytes(SanitizeForDisplay(m_currentPath)))));
    } else {
      box.setInformativeText(done);
    }
  } catch (const std::exception& other) {
    box.setText(QStringLiteral("The run stopped: %1").arg(FromBytes(other.what())));
    box.setInformativeText(done);
  } catch (...) {
    box.setText(QStringLiteral("The run stopped on an unexpected error."));
    box.setInformativeText(done);
  }
  box.exec();
  // Decided after the box has closed, so that a stop asked for meanwhile outweighs the button
  // pressed.
  m_backChosen = back != nullptr && box.clickedButton() == back && !m_stopping;
  // A stop asked for while the box was up ends the window instead.
  if (undo != nullptr && box.clickedButton() == undo && !m_stopping) OfferUndo();
}

void CProgressDlg::OfferUndo() {
  QMessageBox box(this);
  PrepareBox(box);
  // Covers the undo alone, which runs in this thread before the box is shown. Both handlers go on
  // to the restore below, so the wait cursor does not stay over the result.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<UndoResult> results;
  bool failed = false;
  try {
    results = UndoBackup(m_strBackupDir);
  } catch (const FileError& error) {
    failed = true;
    box.setIcon(QMessageBox::Warning);
    box.setText(FromBytes(SanitizeForDisplay(error.what()) + ".\nNo file was put back."));
  } catch (const std::exception& error) {
    failed = true;
    box.setIcon(QMessageBox::Warning);
    // Unlike the handler above, this does not say that no file was put back.
    box.setText(FromBytes(std::string("The undo stopped: ") + error.what() + "."));
  }
  QGuiApplication::restoreOverrideCursor();
  if (!failed) {
    const UndoSummary summary = SummarizeUndo(results);
    // Set only when UndoBackup returned; after an error both members keep their values and the
    // headline stays.
    m_undone = true;
    m_everyFileBack = summary.leftAlone == 0;
    // One file left alone is enough for the warning icon and for the headline that speaks of some
    // changes only.
    box.setIcon(summary.leftAlone == 0 ? QMessageBox::Information : QMessageBox::Warning);
    box.setText(FromBytes(summary.text));
    SetHeadline(summary.leftAlone == 0
                    ? QStringLiteral("The run stopped; its changes were undone.")
                    : QStringLiteral("The run stopped; some changes were undone."));
  }
  box.exec();
}

}  // namespace mirevo
