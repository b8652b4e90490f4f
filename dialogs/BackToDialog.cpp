#include "dialogs/BackToDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace mirevo {

QAbstractButton* OfferBackToDialog(QMessageBox& box) {
  QPushButton* back = box.addButton(QStringLiteral("&Back to the dialog"), QMessageBox::AcceptRole);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    ok->setText(QStringLiteral("&Quit"));
    box.setEscapeButton(ok);
  }
  box.setDefaultButton(back);
  return back;
}

}  // namespace mirevo
