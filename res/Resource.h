// Numbers of the dialog templates, the application icon and the controls they hold.
#pragma once

namespace mirevo::res {

inline constexpr int IDD_PROGRESS = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_PARAMS = 129;
inline constexpr int IDD_USAGE = 130;

inline constexpr int IDC_STATUS_FILE = 1001;
inline constexpr int IDC_STATUS_STRING = 1002;
inline constexpr int IDC_RECURSE = 1004;
inline constexpr int IDC_TARGET_FILES = 1005;
inline constexpr int IDC_PAIR_FILE = 1006;
inline constexpr int IDC_TARGET_DIR = 1007;
// The parameter dialog's additions beside its template: they are built in code.
inline constexpr int IDC_BROWSE_DIR = 1008;
inline constexpr int IDC_BROWSE_PAIRS = 1009;
inline constexpr int IDC_KEEP_BACKUPS = 1010;
inline constexpr int IDC_PREVIEW = 1011;
inline constexpr int IDC_UNDO = 1012;
// The strings and the run's options, below the template's rows.
inline constexpr int IDC_PAIRS_LABEL = 1013;
inline constexpr int IDC_PAIR_TABLE = 1014;
inline constexpr int IDC_IGNORE_CASE = 1015;
inline constexpr int IDC_WHOLE_WORD = 1016;
inline constexpr int IDC_INCLUDE_LABEL = 1017;
inline constexpr int IDC_INCLUDE = 1018;
inline constexpr int IDC_EXCLUDE_LABEL = 1019;
inline constexpr int IDC_EXCLUDE = 1020;
inline constexpr int IDC_BACKUP_NOTE = 1021;
inline constexpr int IDC_REGEX = 1022;
inline constexpr int IDC_MULTILINE = 1023;

// Dialog results, which are also the numbers of the OK and Cancel buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Static texts that dialog code never addresses.
inline constexpr int IDC_STATIC = -1;

}  // namespace mirevo::res
