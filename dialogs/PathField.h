// Help for a path typed into a line edit: completion from the file system, and the whole text as
// a tool tip when the field is too narrow to show it, with the path elided in the middle while
// the field is not being edited. None changes the field's place, size or tab order.
#pragma once

#include <QCompleter>

class QAbstractItemView;
class QLineEdit;

namespace mirevo {

enum class PathKind {
  kDirectory,  // completes directories only
  kFile,       // completes files and the directories on the way to them
};

// Completes absolute paths and paths relative to the current directory; a relative path stays
// relative when completed. While the list is open, Enter takes the name chosen in it, or the only
// name it lists, or else closes it, and does not reach the dialog; only where the field already
// holds one of the names listed and none is chosen is it the dialog's Enter. A click elsewhere in
// the window while the list is open closes the list and gives the focus to what was clicked, as it
// would without the list.
class PathCompleter : public QCompleter {
  Q_OBJECT

 public:
  PathCompleter(PathKind kind, QLineEdit* edit);

  QStringList splitPath(const QString& path) const override;
  QString pathFromIndex(const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool TypedRelative() const;
  // True when the field's text is one of the names the list shows.
  bool FieldNamesAListedName() const;

  QAbstractItemView* m_popup = nullptr;
};

// Keeps the field's tool tip at its whole text while the text does not fit, empty otherwise.
// With `elide`, such a text is shown elided in the middle while the field has no focus (its text
// stays whole; it shows whole again once the field is being edited).
void ShowWholeTextWhenClipped(QLineEdit* edit, bool elide = false);

// The text a field shows while it has no focus: elided in the middle when it does not fit.
QString ShownWhenIdle(const QLineEdit* edit);

// True when `text` is wider than what `edit` can show at once.
bool TextIsClipped(const QLineEdit* edit, const QString& text);

}  // namespace mirevo
