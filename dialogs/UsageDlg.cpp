/*
 * Adds nothing to CDialog but the number of its template.
 */
#include "dialogs/UsageDlg.h"

#include "res/Resource.h"

namespace mirevo {

CUsageDlg::CUsageDlg(QWidget* parent) : CDialog(res::IDD_USAGE, parent) {}

}  // namespace mirevo
