// The static-text control: plain text (a "<b>" stays "<b>"), left-aligned at the top of its
// rectangle, on one line. A text too wide for it can be elided; the caller keeps the whole text
// in the tool tip.
#pragma once

#include <QLabel>

namespace mirevo {

class StaticText : public QLabel {
  Q_OBJECT

 public:
  explicit StaticText(QWidget* parent = nullptr);

  // Qt::ElideNone (the default) clips a long text at the right edge.
  void SetElideMode(Qt::TextElideMode mode);
  Qt::TextElideMode ElideMode() const { return m_elideMode; }

  // The text as it is drawn now, after any elision.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode m_elideMode = Qt::ElideNone;
};

}  // namespace mirevo
