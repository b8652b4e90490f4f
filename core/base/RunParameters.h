// The parameters of one replacement run: where to look, which names to take, which pair file,
// and whether to descend into subdirectories.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/MatchOptions.h"

namespace mirevo {

struct RunParameters {
  std::string targetDir;      // directory where the search starts, no trailing "/" (except "/")
  std::string targetPattern;  // bare file-name pattern with "*" and "?"; never holds "/"
  std::string pairFile;       // pair-file name as given; relative names are opened from the cwd
  bool recurse = false;
  MatchOptions match;  // -i, -w: how every pair's search string matches
  // --include: more patterns like targetPattern; a file matching any of them is taken, once.
  std::vector<std::string> includePatterns;
  // --exclude: files and directories whose names match one of these are left out; a directory
  // left out is not entered.
  std::vector<std::string> excludePatterns;
  // --files-from: the targets are these names, in this order, and no directory is walked;
  // targetDir and targetPattern are then unused (includePatterns still filter by name).
  bool listed = false;
  std::vector<std::string> listedFiles;
  // The pair file's identity, as it was read: that file is never a target. Where it is not set,
  // the run looks the pair file up by name.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::optional<FileIdentity> pairFileIdentity;
  // -f given more than once: the pair files after the first (pairFile), read in this order after
  // it, and their identities as they were read; none of them is a target either.
  std::vector<std::string> morePairFiles;
  std::vector<FileIdentity> morePairFileIdentities;
  // With -f or --pair every positional argument is a target: the ones after the first, each
  // split as the first is into targetDir and targetPattern. The run takes the files of every
  // target, in the order given, each file once.
  struct Target {
    std::string dir;
    std::string pattern;
    std::string argument;  // as given, for messages
  };
  std::vector<Target> moreTargets;
  // --binary: a file that holds a NUL byte in its first 8 KiB is rewritten too; without it, such
  // a file is left out and named.
  bool binary = false;
  // Set by ScanCommandLine only: the first positional argument exactly as given, before it was
  // resolved and split (for messages that quote what the user typed).
  std::string targetArgument;
  // Where the desktop run keeps the originals of the files it replaces (--backup with --desktop);
  // empty: none. The terminal takes its backup directory from its run mode.
  std::string backupDir;
  // Pairs given on the command line (--pair): with any, a run needs no pair file.
  std::size_t commandLinePairs = 0;
  // Set by ScanCommandLine only: positional arguments past the second, which were dropped.
  // On Linux these usually mean the shell expanded an unquoted pattern.
  int surplusArguments = 0;
};

}  // namespace mirevo
