/*
 * Checks that the long options fit together, then turns a fitting set into the settings of a
 * terminal run. The check returns at the first conflict it meets, so the order of its tests
 * decides which message the user sees, and it looks at the file system only once the options
 * themselves agree. The conversion repeats none of these tests, so it has to come after a check
 * that found nothing.
 */
#include "app/RunMode.h"

#include <sys/stat.h>

#include "app/Sanitize.h"
#include "core/backup/Manifest.h"

namespace mirevo {

std::string RunModeProblem(const ProgramOptions& options) {
  const bool preview = options.dryRun || options.diff;
  const bool any = preview || options.json || !options.backupDir.empty();
  const bool choosing =
      !options.includes.empty() || !options.excludes.empty() || !options.filesFrom.empty();
  // An --undo that gets past this block has no preview, JSON, backup or file choice beside it, so
  // of the tests below only the one for --desktop can still refuse it.
  if (!options.undoDir.empty()) {
    if (any) return "--undo cannot be combined with --dry-run, --diff, --json or --backup";
    if (choosing) {
      return "--undo takes no --include, --exclude or --files-from: it puts back every file the "
             "backup directory holds";
    }
    if (!options.arguments.empty()) {
      return "--undo takes no target or pair file: it puts back what the backup directory holds";
    }
  }
  if (!options.backupDir.empty() && preview) {
    return "--backup keeps the originals of a real run; a dry run (--dry-run, --diff) changes "
           "nothing to keep";
  }
  if (options.diff && options.json) return "--diff and --json cannot be combined";
  // The progress window keeps backups as a terminal run does; it shows no report.
  if ((preview || options.json || !options.undoDir.empty()) &&
      options.frontEnd == FrontEndChoice::kDesktop) {
    return "--dry-run, --diff, --json and --undo work on the terminal only, not with --desktop";
  }
  // The parameter dialog asks for --include and --exclude; it has no place for a list of files.
  if (!options.filesFrom.empty() && options.frontEnd == FrontEndChoice::kDesktop) {
    return "--files-from works on the terminal only, not with --desktop";
  }
  if (!options.backupDir.empty()) {
    const std::string shown = "'" + SanitizeForDisplay(options.backupDir) + "'";
    struct stat st;
    // lstat looks at the name itself: with stat, a link to a directory would pass as a directory
    // and the link test could never hold. A name that lstat cannot look at, such as a directory
    // not created yet, raises no problem here.
    if (::lstat(options.backupDir.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return "the backup directory " + shown + " is a symbolic link";
      if (!S_ISDIR(st.st_mode)) return "the backup directory " + shown + " is not a directory";
      if (HoldsBackupsOfARun(options.backupDir)) {
        return "the backup directory " + shown +
               " already holds the backups of another run (undo that run with --undo, or "
               "choose another directory)";
      }
    }
  }
  return {};
}

bool NeedsTerminal(const ProgramOptions& options) {
  return options.dryRun || options.diff || options.json || !options.backupDir.empty() ||
         !options.undoDir.empty() || !options.filesFrom.empty();
}

RunMode RunModeFrom(const ProgramOptions& options, bool outputIsTerminal, const char* noColor) {
  RunMode mode;
  mode.diff = options.diff;
  mode.dryRun = options.dryRun || options.diff;
  mode.json = options.json;
  mode.backupDir = options.backupDir;
  mode.jobs = options.jobs;
  switch (options.color) {
    case ColorChoice::kAlways:
      mode.color = true;
      break;
    case ColorChoice::kNever:
      mode.color = false;
      break;
    case ColorChoice::kAuto:
      // The null test has to come before the dereference, as an unset variable arrives as a null
      // pointer.
      mode.color = outputIsTerminal && (noColor == nullptr || *noColor == '\0');
      break;
  }
  return mode;
}

}  // namespace mirevo
