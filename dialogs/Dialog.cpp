/*
 * Turns a numbered template into a fixed-size modal window and moves values between its controls
 * and a derived class. The constructor scales the template by the font, creates the controls and
 * then enlarges texts that would be cut off. DoModal() has OnInitDialog() fill the controls before
 * the loop starts; OnOK() reads them back and ends with IDOK, while OnCancel() ends without
 * reading. Lookup, layout and initial focus all walk m_controls, so its order matters.
 */
#include "dialogs/Dialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimerEvent>
#include <algorithm>
#include <limits>

#include "dialogs/StaticText.h"
#include "res/Icon.h"
#include "res/Resource.h"

namespace mirevo {

namespace {

// Rounds halves away from zero, for a positive denominator: 5 * 6 / 4 gives (30 + 2) / 4 = 8, and
// -5 gives -8. The 64-bit product keeps the multiplication from overflowing int.
int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // Dividing by 26 leaves twice the average letter width, and adding 1 before halving rounds it:
  // 390 pixels give 15, then 16 / 2 = 8.
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(width / 26 + 1) / 2, metrics.height()};
}

// Position and size are rounded separately, so a right edge can be a pixel off the mapped sum.
// With h = 7, x = 5 gives 9 and cx = 50 gives 88, together 97, while 55 alone maps to 96.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
  return QRect(MulDiv(x, units.h, 4), MulDiv(y, units.v, 8), MulDiv(cx, units.h, 4),
               MulDiv(cy, units.v, 8));
}

QIcon LoadMainframeIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap(res::MainframeIcon32()));
  icon.addPixmap(QPixmap(res::MainframeIcon16()));
  for (const int size : {48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/mirevo-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

CDialog::CDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_template(res::FindDialogTemplate(templateId)) {
  // A close box and nothing else: no minimise, maximise or help button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(LoadMainframeIcon());
  setSizeGripEnabled(false);
  m_units = BaseUnitsOf(font());
  if (m_template == nullptr) return;
  setWindowTitle(QString::fromUtf8(m_template->caption.data(),
                                   static_cast<qsizetype>(m_template->caption.size())));
  // Must come before BuildControls(): WidenClippedTexts() reads the dialog's width and height as
  // its limits.
  setFixedSize(MapDialogRect(m_units, 0, 0, m_template->cx, m_template->cy).size());
  BuildControls();
}

void CDialog::BuildControls() {
  QWidget* previousTabStop = nullptr;
  for (const res::ControlTemplate& control : m_template->controls) {
    const QString text =
        QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
    QWidget* widget = nullptr;
    switch (control.kind) {
      case res::ControlKind::kButton:
        // The button type is a number within the masked bits, not a set of flags, so it is
        // compared whole. Types other than the check box become push buttons.
        if ((control.style & res::BS_TYPEMASK) == res::BS_AUTOCHECKBOX) {
          widget = new QCheckBox(text, this);
        } else {
          auto* button = new QPushButton(text, this);
          button->setAutoDefault(true);
          button->setDefault((control.style & res::BS_TYPEMASK) == res::BS_DEFPUSHBUTTON);
          // Only OK and Cancel are connected here; a derived class connects its other buttons. The
          // lambdas make virtual calls at click time, so overrides are reached.
          if (control.id == res::IDOK)
            connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
          if (control.id == res::IDCANCEL) {
            connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
          }
          widget = button;
        }
        break;
      case res::ControlKind::kEdit: {
        auto* edit = new QLineEdit(text, this);
        // QLineEdit otherwise stops at 32767 characters and would cut longer text.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setFrame((control.style & res::WS_BORDER) != 0);
        widget = edit;
        break;
      }
      case res::ControlKind::kStatic: {
        auto* label = new StaticText(this);
        label->setText(text);
        widget = label;
        break;
      }
    }
    widget->setFont(font());
    widget->setGeometry(MapDialogRect(m_units, control.x, control.y, control.cx, control.cy));
    widget->setVisible((control.style & res::WS_VISIBLE) != 0);
    if (control.style & res::WS_TABSTOP) {
      widget->setFocusPolicy(Qt::StrongFocus);
      // Chains each tab stop to the one before it, so Tab follows the template's order.
      if (previousTabStop != nullptr) setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      // A control without a tab stop can still be clicked into, except static text. FirstTabStop()
      // relies on StrongFocus marking the tab stops.
      widget->setFocusPolicy(control.kind == res::ControlKind::kStatic ? Qt::NoFocus
                                                                       : Qt::ClickFocus);
    }
    m_controls.emplace_back(control.id, widget);
  }
  WidenClippedTexts();
}

// The templates were measured in a narrower font than most desktops use: a fixed text that does
// not fit its rectangle grows to the right, as far as the next control or the dialog's edge, so
// no text is cut off. A text line lower than its font (the template's status line is 7/8 of a
// line) grows downwards to the font's height, so descenders are not cut off. Positions and every
// other control stay as the template says.
void CDialog::WidenClippedTexts() {
  for (const auto& [id, widget] : m_controls) {
    auto* label = qobject_cast<StaticText*>(widget);
    if (label == nullptr) continue;
    QRect rect = label->geometry();
    // Some fonts draw a descender a pixel below their own descent.
    const QFontMetrics metrics = label->fontMetrics();
    // The bounding rectangle is measured from the baseline, hence the ascent and the 1 for the
    // bottom row itself: ascent 12 and bottom 3 need 16 pixels, though the font's height may say
    // 15.
    const int lineHeight =
        std::max(metrics.height(),
                 metrics.ascent() + metrics.boundingRect(QStringLiteral("gjpqy")).bottom() + 1);
    if (rect.height() < lineHeight) {
      int room = height() - rect.y();
      for (const auto& [otherId, other] : m_controls) {
        const QRect otherRect = other->geometry();
        // Only controls that start lower and share some columns with the label limit its growth.
        // Hidden controls count too, since geometry alone is compared.
        if (other == widget || otherRect.top() <= rect.top() || otherRect.right() < rect.left() ||
            otherRect.left() > rect.right()) {
          continue;
        }
        room = std::min(room, otherRect.top() - rect.top());
      }
      label->resize(rect.width(), std::max(rect.height(), std::min(lineHeight, room)));
      // The sideways pass needs the new height, because a taller label may share rows with more
      // neighbours.
      rect = label->geometry();
    }
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed <= rect.width()) continue;
    int room = width() - rect.x();
    for (const auto& [otherId, other] : m_controls) {
      const QRect otherRect = other->geometry();
      if (other == widget || otherRect.x() < rect.x() || otherRect.top() > rect.bottom() ||
          otherRect.bottom() < rect.top()) {
        continue;
      }
      room = std::min(room, otherRect.x() - rect.x());
    }
    // A label at x = 10, 50 wide and needing 80, with a neighbour at x = 70, has room for 60 and
    // gets 60. The outer max keeps a label from shrinking when a neighbour already overlaps it.
    label->resize(std::max(rect.width(), std::min(needed, room)), rect.height());
  }
}

int CDialog::DoModal() {
  if (m_template == nullptr) return -1;
  // A false result means the dialog has placed the focus itself. The value is kept because
  // showEvent() applies the same choice again.
  m_focusFirstOnShow = OnInitDialog();
  CenterWindow();
  if (m_focusFirstOnShow) {
    if (QWidget* first = InitialFocus()) first->setFocus(Qt::OtherFocusReason);
  }
  return exec();
}

QWidget* CDialog::GetDlgItem(int id) const {
  for (const auto& [controlId, widget] : m_controls) {
    if (controlId == id) return widget;
  }
  return nullptr;
}

// Uses done() and not accept() or reject(), which are overridden to call OnOK() and OnCancel() and
// would lead back here.
void CDialog::EndDialog(int result) { done(result); }

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::DoDataExchange(bool /*saveAndValidate*/) {}

// DoDataExchange() cannot report a refusal, so the result is true whatever it does. A dialog that
// must reject its input has to override OnOK().
bool CDialog::UpdateData(bool saveAndValidate) {
  DoDataExchange(saveAndValidate);
  return true;
}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(res::IDOK);
}

void CDialog::OnCancel() { EndDialog(res::IDCANCEL); }

void CDialog::CenterWindow() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame includes the title bar and borders once the window system has supplied them, which
  // is why showEvent() centres again.
  const QSize outer = frameGeometry().size();
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

// An id already in use is restarted with the new interval, as the map keeps one timer per id.
void CDialog::SetTimer(int id, int milliseconds) {
  // Precise, so it never fires before its time (a coarse timer may come 5% early).
  m_timers[id].start(milliseconds, Qt::PreciseTimer, this);
}

// Destroying the QBasicTimer stops it; an unknown id does nothing.
void CDialog::KillTimer(int id) { m_timers.erase(id); }

void CDialog::OnTimer(int /*id*/) {}

void CDialog::accept() { OnOK(); }

// QDialog calls this for Esc and the close box, so both take the same path as the Cancel button.
void CDialog::reject() { OnCancel(); }

void CDialog::timerEvent(QTimerEvent* event) {
  for (const auto& [id, timer] : m_timers) {
    if (timer.timerId() == event->timerId()) {
      const int timerId = id;  // OnTimer may kill the timer
      OnTimer(timerId);
      // Return without touching the loop again: OnTimer() may have erased the entry it stands on.
      return;
    }
  }
  QDialog::timerEvent(event);
}

void CDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimised window; they
  // must not move the window or its focus.
  if (event->spontaneous()) return;
  // The frame's size may be known only now that the window exists.
  if (m_template != nullptr) CenterWindow();
  if (m_focusFirstOnShow) {
    if (QWidget* first = InitialFocus()) first->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* CDialog::FirstTabStop() const {
  // Disabled controls are passed over because they cannot take the focus. Controls added with
  // AddControl() come after those of the template.
  for (const auto& [id, widget] : m_controls) {
    if (widget->focusPolicy() == Qt::StrongFocus && widget->isEnabled()) return widget;
  }
  return nullptr;
}

}  // namespace mirevo
