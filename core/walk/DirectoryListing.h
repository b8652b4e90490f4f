// One pass over a directory's entries, in the order the system gives them, sorted into regular
// files and real subdirectories. Symbolic links, FIFOs, sockets and devices are neither.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mirevo {

struct DirectoryEntries {
  std::vector<std::string> files;        // names of regular files
  std::vector<ino_t> fileInodes;         // the inode of each file, as the listing gives it
  std::vector<std::string> directories;  // names of real directories, "." and ".." left out
  dev_t device = 0;                      // identity of the directory that was listed
  ino_t inode = 0;
};

// Lists `directory`. Returns false (with nothing listed) when the listing cannot start: missing,
// unreadable, not a directory, path too long. Entries read before a failing readdir still count.
bool ListDirectory(const std::string& directory, DirectoryEntries& entries);

// Lists the open directory `directory` (the descriptor stays the caller's). Returns 0, or the
// errno of a failure, after which `entries` holds what was read before it.
int ListDirectory(int directory, DirectoryEntries& entries);

}  // namespace mirevo
