// The box that says a run found no file, or was refused, offers the parameter dialog again with
// what was entered, so a mistyped pattern costs no more than its correction.
#pragma once

class QAbstractButton;
class QMessageBox;

namespace mirevo {

// Puts "Quit" (Esc) in place of `box`'s Ok and adds "Back to the dialog" (Alt+B), the default;
// returns that button, which the caller compares with box.clickedButton().
QAbstractButton* OfferBackToDialog(QMessageBox& box);

}  // namespace mirevo
