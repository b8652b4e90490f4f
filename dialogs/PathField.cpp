#include "dialogs/PathField.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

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
  // The list holds the mouse while it is open, and a click outside it would only close it: the
  // typing would then go on into this field rather than the one the user clicked.
  if (m_popup != nullptr && watched == m_popup && event->type() == QEvent::MouseButtonPress &&
      widget() != nullptr) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (!m_popup->rect().contains(m_popup->mapFromGlobal(global))) {
      m_popup->hide();
      QWidget* clicked = QApplication::widgetAt(global);
      while (clicked != nullptr && !(clicked->focusPolicy() & Qt::ClickFocus) &&
             !clicked->isWindow()) {
        clicked = clicked->parentWidget();
      }
      if (clicked != nullptr && clicked != widget() && !clicked->isWindow() &&
          clicked->window() == widget()->window() && clicked->isEnabled()) {
        clicked->setFocus(Qt::MouseFocusReason);
      }
      return true;
    }
  }
  if (m_popup != nullptr && watched == m_popup && event->type() == QEvent::KeyPress &&
      widget() != nullptr) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Pressed to take a name, Enter must not also press OK with half a path in the field: it
      // takes the name chosen, or the one name listed, and among several it guesses none and
      // closes the list. Only where the field already holds a name listed is it the dialog's.
      if (!m_popup->currentIndex().isValid()) {
        if (FieldNamesAListedName()) {
          m_popup->hide();
          QCoreApplication::sendEvent(widget(), event);
          return true;
        }
        if (completionCount() != 1) {
          m_popup->hide();
          return true;
        }
        m_popup->setCurrentIndex(completionModel()->index(0, 0));
      }
      QCompleter::eventFilter(watched, event);
      return true;
    }
  }
  return QCompleter::eventFilter(watched, event);
}

bool PathCompleter::FieldNamesAListedName() const {
  const auto* edit = qobject_cast<const QLineEdit*>(widget());
  const auto* listed = qobject_cast<const QAbstractProxyModel*>(completionModel());
  if (edit == nullptr || listed == nullptr) return false;
  for (int row = 0; row < listed->rowCount(); ++row) {
    if (pathFromIndex(listed->mapToSource(listed->index(row, 0))) == edit->text()) return true;
  }
  return false;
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

// The width the line edit gives its text: its contents less the frame, the text margins and the
// line edit's own margin of 2 pixels a side.
int TextRoom(const QLineEdit* edit) {
  const int frame = edit->hasFrame()
                        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit)
                        : 0;
  const QMargins margins = edit->textMargins();
  return edit->contentsRect().width() - 2 * frame - margins.left() - margins.right() - 2 * 2;
}

// Follows the field's text and size.
class ClipWatch : public QObject {
 public:
  ClipWatch(QLineEdit* edit, bool elide) : QObject(edit), m_edit(edit), m_elide(elide) {
    connect(edit, &QLineEdit::textChanged, this, &ClipWatch::Update);
    edit->installEventFilter(this);
    Update();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_edit) return false;
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) Update();
    if (m_elide && event->type() == QEvent::Paint && !m_edit->hasFocus() &&
        !m_edit->toolTip().isEmpty()) {
      PaintElided();
      return true;
    }
    return false;
  }

 private:
  void Update() {
    const QString text = m_edit->text();
    m_edit->setToolTip(TextIsClipped(m_edit, text) ? text : QString());
  }

  // The field's frame as it paints it, and the text elided in its text room.
  void PaintElided() {
    QStyleOptionFrame option;
    option.initFrom(m_edit);
    option.rect = m_edit->rect();
    option.lineWidth = m_edit->hasFrame() ? m_edit->style()->pixelMetric(
                                                QStyle::PM_DefaultFrameWidth, &option, m_edit)
                                          : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (m_edit->isReadOnly()) option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    QPainter painter(m_edit);
    m_edit->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, m_edit);
    QRect room = m_edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, m_edit);
    room = room.marginsRemoved(m_edit->textMargins()).adjusted(2, 0, -2, 0);
    painter.setPen(m_edit->palette().color(
        m_edit->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, ShownWhenIdle(m_edit));
  }

  QLineEdit* m_edit;
  bool m_elide;
};

}  // namespace

bool TextIsClipped(const QLineEdit* edit, const QString& text) {
  return edit->fontMetrics().horizontalAdvance(text) > TextRoom(edit);
}

void ShowWholeTextWhenClipped(QLineEdit* edit, bool elide) { new ClipWatch(edit, elide); }

QString ShownWhenIdle(const QLineEdit* edit) {
  QString text = edit->text();
  if (!TextIsClipped(edit, text)) return text;
  return edit->fontMetrics().elidedText(text, Qt::ElideMiddle, TextRoom(edit));
}

}  // namespace mirevo
