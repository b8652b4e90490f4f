// Ctrl+C in a message box puts its whole message on the clipboard (caption, text and the text
// under it), so a user can paste a failure with its file names where help is asked for.
#pragma once

class QMessageBox;

namespace mirevo {

// From now on until `box` goes, Ctrl+C in it copies its message; the box's other keys stay.
void MakeCopyable(QMessageBox& box);

}  // namespace mirevo
