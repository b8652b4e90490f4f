/*
 * Answers the Copy key sequence in a message box by an event filter that is the box's child, so Qt
 * deletes the filter with the box.
 */
#include "dialogs/CopyableBox.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>

namespace mirevo {

namespace {

// Sees the key events that the box's buttons pass on to it.
class CopyFilter final : public QObject {
 public:
  explicit CopyFilter(QMessageBox& box) : QObject(&box), m_box(box) {}

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::KeyPress ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      // False passes the event on to the box, so its other keys still work.
      return false;
    }
    QString text = m_box.windowTitle() + QStringLiteral("\n\n") + m_box.text();
    if (!m_box.informativeText().isEmpty()) {
      text += QStringLiteral("\n\n") + m_box.informativeText();
    }
    QGuiApplication::clipboard()->setText(text);
    // True ends the event here.
    return true;
  }

 private:
  QMessageBox& m_box;
};

}  // namespace

void MakeCopyable(QMessageBox& box) { box.installEventFilter(new CopyFilter(box)); }

}  // namespace mirevo
