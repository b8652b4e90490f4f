#include "dialogs/BackToDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace mirevo {

QAbstractButton* OfferBackToDialog(QMessageBox& box) {
  // A button of its own: the style's tick of an Ok would say that quitting is the answer meant.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) box.removeButton(ok);
  QPushButton* quit = box.addButton(QStringLiteral("&Quit"), QMessageBox::RejectRole);
  QPushButton* back = box.addButton(QStringLiteral("&Back to the dialog"), QMessageBox::AcceptRole);
  box.setEscapeButton(quit);
  box.setDefaultButton(back);
  return back;
}

}  // namespace mirevo
