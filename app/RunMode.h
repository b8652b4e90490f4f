// How a terminal run reports and what it keeps: a dry run, a diff, JSON Lines, a backup
// directory. Built from the long options, after checking that they go together.
#pragma once

#include <cstddef>
#include <string>

#include "core/setup/CommandLine.h"

namespace mirevo {

struct RunMode {
  bool dryRun = false;  // set by --diff as well
  bool diff = false;
  bool json = false;
  bool color = false;     // colour the diff
  std::string backupDir;  // empty: no backup
  std::size_t jobs = 0;   // files in flight at once; 0: one per usable core
};

// What is wrong with the combination of --dry-run, --diff, --json, --backup, --undo,
// --include, --exclude, --files-from and --desktop in `options` (and with a --backup directory that
// exists), in words for the user; empty when they can be used. --include and --exclude go with
// --desktop, whose dialog asks for them too. Looks at the file system, changes nothing.
std::string RunModeProblem(const ProgramOptions& options);

// True when any of the terminal's options is given (--dry-run, --diff, --json, --backup, --undo,
// --files-from), so the run uses the terminal unless --desktop is given, which takes --backup
// alone of them (a list on standard input leaves no terminal there to decide by).
bool NeedsTerminal(const ProgramOptions& options);

// The mode for usable `options`. Colour: --color=always or never as given; auto colours only
// standard output on a terminal, and not when NO_COLOR is set to a non-empty value.
RunMode RunModeFrom(const ProgramOptions& options, bool outputIsTerminal, const char* noColor);

}  // namespace mirevo
