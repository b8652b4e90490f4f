#include "dialogs/PathField.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

namespace mirevo {

PathCompleter::PathCompleter(PathKind kind, QLineEdit* edit) : QCompleter(edit) {
  auto* model = new QFileSystemModel(this);
  model->setFilter(kind == PathKind::kDirectory
                       ? QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden
                       : QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  // Names of this system differ in case only when they are different names.
  model->setRootPath(QStringLiteral("/"));
  setModel(model);
  setCaseSensitivity(Qt::CaseSensitive);
  setCompletionMode(QCompleter::PopupCompletion);
  edit->setCompleter(this);
  // Before the completer's own filter, which would take every Enter.
  m_popup = popup();
  m_popup->installEventFilter(this);
}

bool PathCompleter::eventFilter(QObject* watched, QEvent* event) {
  if (m_popup != nullptr && watched == m_popup && event->type() == QEvent::KeyPress &&
      widget() != nullptr) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !m_popup->currentIndex().isValid()) {
      m_popup->hide();
      QCoreApplication::sendEvent(widget(), event);
      return true;
    }
  }
  return QCompleter::eventFilter(watched, event);
}

bool PathCompleter::TypedRelative() const {
  const auto* edit = qobject_cast<const QLineEdit*>(widget());
  return edit != nullptr && !edit->text().startsWith(QLatin1Char('/'));
}

QStringList PathCompleter::splitPath(const QString& path) const {
  QString absolute = path;
  if (!path.startsWith(QLatin1Char('/'))) {
    // The model knows absolute paths only; the run resolves a relative one against this
    // directory.
    absolute = QDir::currentPath();
    if (!absolute.endsWith(QLatin1Char('/'))) absolute += QLatin1Char('/');
    absolute += path;
  }
  // The model reads a directory only once asked for it; asked now, its names are there for the
  // next keystroke.
  if (auto* files = qobject_cast<QFileSystemModel*>(model())) {
    files->index(absolute.left(absolute.lastIndexOf(QLatin1Char('/')) + 1));
  }
  return QCompleter::splitPath(absolute);
}

QString PathCompleter::pathFromIndex(const QModelIndex& index) const {
  QString absolute = QCompleter::pathFromIndex(index);
  if (!TypedRelative()) return absolute;
  return QDir::current().relativeFilePath(absolute);
}

namespace {

// Follows the field's text and size.
class ClipWatch : public QObject {
 public:
  explicit ClipWatch(QLineEdit* edit) : QObject(edit), m_edit(edit) {
    connect(edit, &QLineEdit::textChanged, this, &ClipWatch::Update);
    edit->installEventFilter(this);
    Update();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_edit &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
      Update();
    }
    return false;
  }

 private:
  void Update() {
    const QString text = m_edit->text();
    m_edit->setToolTip(TextIsClipped(m_edit, text) ? text : QString());
  }

  QLineEdit* m_edit;
};

}  // namespace

bool TextIsClipped(const QLineEdit* edit, const QString& text) {
  // The frame, the text margins and the line edit's own margin of 2 pixels a side.
  const int frame = edit->hasFrame()
                        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit)
                        : 0;
  const QMargins margins = edit->textMargins();
  const int room =
      edit->contentsRect().width() - 2 * frame - margins.left() - margins.right() - 2 * 2;
  return edit->fontMetrics().horizontalAdvance(text) > room;
}

void ShowWholeTextWhenClipped(QLineEdit* edit) { new ClipWatch(edit); }

}  // namespace mirevo
