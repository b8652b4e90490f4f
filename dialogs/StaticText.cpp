/*
 * Elides at paint time from the current width, so text() stays whole and a resize needs no extra
 * step; with eliding off, QLabel paints.
 */
#include "dialogs/StaticText.h"

#include <QPainter>
#include <QStyle>

namespace mirevo {

StaticText::StaticText(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
}

void StaticText::SetElideMode(Qt::TextElideMode mode) {
  m_elideMode = mode;
  update();
}

QString StaticText::ShownText() const {
  if (m_elideMode == Qt::ElideNone) return text();
  // Measures the same rectangle paintEvent draws into, so the shortened text matches the space it
  // gets.
  return fontMetrics().elidedText(text(), m_elideMode, contentsRect().width());
}

void StaticText::paintEvent(QPaintEvent* event) {
  if (m_elideMode == Qt::ElideNone) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), ShownText(), foregroundRole());
}

}  // namespace mirevo
