#include "dialogs/BackToDialog.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace mirevo {

QAbstractButton* OfferBackToDialog(QMessageBox& box) {
  QPushButton* back = box.addButton(QStringLiteral("&Back to the dialog"), QMessageBox::AcceptRole);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    ok->setText(QStringLiteral("&Quit"));
    // The style's tick of an Ok would say that quitting is the answer meant.
    ok->setIcon(QIcon());
    box.setEscapeButton(ok);
  }
  box.setDefaultButton(back);
  return back;
}

}  // namespace mirevo
