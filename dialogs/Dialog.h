// The dialog base class: builds a window from a numbered template (res/DialogTemplates.h), shows
// it modally and exchanges member values with its controls by control number.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <map>
#include <utility>
#include <vector>

#include "res/DialogTemplates.h"

namespace mirevo {

// Pixels per dialog unit of a font: `h` is the rounded average width of the 52 letters A-Z and
// a-z, `v` the font's height. x pixels = x * h / 4 and y pixels = y * v / 8, rounded.
struct DialogBaseUnits {
  int h = 0;
  int v = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);

// The application icon: the 32 x 32 and 16 x 16 pixel pictures and the larger ones of the theme.
QIcon LoadMainframeIcon();

class CDialog : public QDialog {
  Q_OBJECT

 public:
  // Builds the window of template `templateId` with all its controls, sized in the desktop's
  // dialog font. An unknown number gives an empty window whose DoModal() fails.
  explicit CDialog(int templateId, QWidget* parent = nullptr);

  // Initialises, centres on the screen's work area and runs the dialog modally. Returns the
  // result given to EndDialog (IDOK, IDCANCEL), or -1 when the dialog could not be shown.
  int DoModal();

  // The control with that number (the first, for IDC_STATIC), or nullptr.
  QWidget* GetDlgItem(int id) const;
  template <typename T>
  T* Item(int id) const {
    return qobject_cast<T*>(GetDlgItem(id));
  }

  // Every control, in template order.
  const std::vector<std::pair<int, QWidget*>>& Controls() const { return m_controls; }
  const res::DialogTemplate* Template() const { return m_template; }
  DialogBaseUnits BaseUnits() const { return m_units; }

  // Ends the modal loop; DoModal() returns `result`.
  void EndDialog(int result);

 protected:
  // Runs before the window is shown. The default fills the controls from the members; returning
  // true puts the focus on the first control with a tab stop.
  virtual bool OnInitDialog();
  // Copies members into the controls (`saveAndValidate` false) or back (true).
  virtual void DoDataExchange(bool saveAndValidate);
  bool UpdateData(bool saveAndValidate);

  // OK and Enter: take the values back and end with IDOK. Cancel, Esc, close box: IDCANCEL.
  virtual void OnOK();
  virtual void OnCancel();

  void CenterWindow();

  // Where the focus goes when the window opens (where OnInitDialog returned true): the first
  // control with a tab stop unless a dialog knows better.
  virtual QWidget* InitialFocus() const { return FirstTabStop(); }
  QWidget* FirstTabStop() const;

  // Adds a control that the template does not hold, so GetDlgItem finds it by `id`.
  void AddControl(int id, QWidget* widget) { m_controls.emplace_back(id, widget); }

  // A window timer: OnTimer(id) every `milliseconds` until KillTimer(id).
  void SetTimer(int id, int milliseconds);
  void KillTimer(int id);
  virtual void OnTimer(int id);

  void accept() override;
  void reject() override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void WidenClippedTexts();

  const res::DialogTemplate* m_template;
  DialogBaseUnits m_units;
  std::vector<std::pair<int, QWidget*>> m_controls;
  std::map<int, QBasicTimer> m_timers;
  bool m_focusFirstOnShow = false;
};

}  // namespace mirevo
