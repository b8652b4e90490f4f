// Where the desktop keeps the originals of its runs: one backup directory a run (the same as
// --backup=DIR makes) under $XDG_STATE_HOME/mirevo/backups, ~/.local/state when that is unset,
// each private to the user. Only the last few runs are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace mirevo {

// How many runs' backups the desktop keeps.
inline constexpr std::size_t kKeptRuns = 5;

// The directory that holds the runs' backup directories, from the environment; empty when
// neither XDG_STATE_HOME (absolute) nor a home directory is known.
std::string BackupHistoryRoot();

// Makes `root` and what is missing above it (mode 0700 for what it makes) and returns a new,
// not yet existing run directory below it, named by the time (UTC) so that names sort in run
// order. Throws FileError when `root` or its "mirevo" parent is a symbolic link, no directory or
// another user's, or cannot be made; tightens either to 0700 where it is ours and wider.
std::string NewRunBackupPath(const std::string& root);

// The run directories below `root`, oldest first: names this program gives, real directories
// (no link), owned by the user; none when `root` cannot be read whole. Looks only.
std::vector<std::string> RunBackupNames(const std::string& root);

// The newest run directory below `root` whose manifest lists at least one file and that was not
// undone (see SettleUndoneRun), as a path, or empty when there is none.
std::string LatestRunBackup(const std::string& root);

// What a run directory holds, for the user to tell runs apart.
struct RunBackupInfo {
  std::time_t started = 0;  // when the run started (from the directory's name); 0 if unknown
  std::string directory;    // the deepest directory that holds every file listed; empty: none
  std::size_t files = 0;    // files listed
};

// Reads the run directory `path`; files 0 when its manifest cannot be read.
RunBackupInfo DescribeRunBackup(const std::string& path);

// The bytes the kept originals below `root` take: the sizes of the plain files in the run
// directories, each counted once. Looks only.
std::uint64_t RunBackupBytes(const std::string& root);

// After an undo of the run directory `path`: where every file it lists holds its original again
// (`everyFileBack`), the directory is removed as pruning removes it, since its copies keep nothing
// the files do not; otherwise it is marked undone, kept for the originals of the files the undo
// left alone, and no longer offered by LatestRunBackup. Pruning removes a marked one as any other.
// Never throws.
void SettleUndoneRun(const std::string& path, bool everyFileBack);

// Removes the run directory `path` when its manifest lists no file (a run that replaced
// nothing): the manifest, then the directory. Leaves it when it holds anything else.
void RemoveRunBackupIfEmpty(const std::string& path);

// Removes the run directories below `root` but the newest `keep`. Of each it removes only the
// backups its manifest lists, then the manifest and the directory, never following a link; a
// directory whose manifest cannot be read or is in use, or that holds anything else (a file the
// manifest does not list, a listed name that is no plain file), is left whole. Never throws.
void PruneRunBackups(const std::string& root, std::size_t keep);

}  // namespace mirevo
