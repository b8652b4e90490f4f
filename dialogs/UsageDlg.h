// The usage dialog: the fixed description of the command line, closed with OK, Enter, Esc or
// the close box.
#pragma once

#include "dialogs/Dialog.h"

namespace mirevo {

class CUsageDlg : public CDialog {
  Q_OBJECT

 public:
  explicit CUsageDlg(QWidget* parent = nullptr);
};

}  // namespace mirevo
