// The parameters of one replacement run: where to look, which names to take, which pair file,
// and whether to descend into subdirectories.
#pragma once

#include <string>

namespace mirevo {

struct RunParameters {
  std::string targetDir;      // directory where the search starts, no trailing "/" (except "/")
  std::string targetPattern;  // bare file-name pattern with "*" and "?"; never holds "/"
  std::string pairFile;       // pair-file name as given; relative names are opened from the cwd
  bool recurse = false;
  // Set by ScanCommandLine only: positional arguments past the second, which were dropped.
  // On Linux these usually mean the shell expanded an unquoted pattern.
  int surplusArguments = 0;
};

}  // namespace mirevo
