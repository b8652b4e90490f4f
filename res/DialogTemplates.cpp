/*
 * Constant tables describe the controls of three dialogs, and a last table ties each to its
 * dialog's number, caption, size and style. The lookup returns a pointer into that table, which
 * has static storage, so callers neither free it nor outlive it.
 */
#include "res/DialogTemplates.h"

#include <array>

#include "app/Usage.h"
#include "res/Resource.h"

namespace mirevo::res {

namespace {

// WS_CAPTION is two bits, 0x00C00000, one of which is WS_BORDER, so a test for a caption must
// compare both.
constexpr std::uint32_t kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// The button type is a number in the low four bits, not a set of flags: or-ing 1 (default) with 3
// (check box) gives 3 and loses the default.
constexpr std::uint32_t kDefButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr std::uint32_t kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr std::uint32_t kCheck = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr std::uint32_t kEdit =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
constexpr std::uint32_t kStatic = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;

using K = ControlKind;

// The two status lines have numbers of their own so that code can address them; "Static" is only
// their initial text.
constexpr std::array<ControlTemplate, 3> kProgressControls = {{
    {K::kStatic, IDC_STATIC, "Replacing strings... please wait.", 38, 9, 100, 8, kStatic},
    {K::kStatic, IDC_STATUS_FILE, "Static", 5, 34, 173, 7, kStatic},
    {K::kStatic, IDC_STATUS_STRING, "Static", 5, 49, 175, 9, kStatic},
}};

// Row order differs from screen order: the target directory is the top field, at y 5, yet comes
// after the other fields in tab order. Sorting the rows by position would change that.
constexpr std::array<ControlTemplate, 10> kParamsControls = {{
    {K::kButton, IDOK, "OK", 40, 80, 50, 14, kDefButton},
    {K::kButton, IDCANCEL, "Cancel", 115, 80, 50, 14, kButton},
    {K::kButton, IDC_RECURSE, "Recurse into subdirectories", 5, 45, 106, 8, kCheck},
    {K::kEdit, IDC_TARGET_FILES, "", 90, 20, 113, 11, kEdit},
    {K::kStatic, IDC_STATIC, "Target file(s):", 5, 20, 54, 10, kStatic},
    {K::kEdit, IDC_PAIR_FILE, "", 90, 60, 114, 11, kEdit},
    {K::kStatic, IDC_STATIC, "Replace-String File:", 5, 60, 78, 10, kStatic},
    {K::kStatic, IDC_STATIC, "[Wildcards allowed]", 5, 30, 80, 9, kStatic},
    {K::kEdit, IDC_TARGET_DIR, "", 90, 5, 113, 11, kEdit},
    {K::kStatic, IDC_STATIC, "Target directory:", 5, 5, 54, 10, kStatic},
}};

// The text rows end at x 214 (9 + 205) in a width of 221, and the last at y 89 (80 + 9), above the
// button at 101. A longer list needs the button and the dialog height moved too.
constexpr std::array<ControlTemplate, 8> kUsageControls = {{
    {K::kButton, IDOK, "OK", 87, 101, 50, 14, kDefButton},
    {K::kStatic, IDC_STATIC, kUsageLines[0], 9, 8, 205, 11, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[1], 9, 26, 205, 8, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[2], 9, 35, 205, 8, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[3], 9, 44, 205, 9, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[4], 9, 53, 205, 9, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[5], 9, 70, 205, 9, kStatic},
    {K::kStatic, IDC_STATIC, kUsageLines[6], 9, 80, 205, 9, kStatic},
}};

constexpr std::array<DialogTemplate, 3> kTemplates = {{
    {IDD_PROGRESS, "Replacing strings - mirevo", 185, 92, kDialogStyle, kProgressControls},
    {IDD_PARAMS, "Please supply parameter", 209, 106, kDialogStyle, kParamsControls},
    {IDD_USAGE, "Usage", 221, 129, kDialogStyle, kUsageControls},
}};

}  // namespace

// A number without a dialog, such as the icon's 128, gives nullptr.
const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& dialog : kTemplates) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

}  // namespace mirevo::res
