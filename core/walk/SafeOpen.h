// Opening directories without following a symbolic link in any step of their path, and telling
// which step stopped such an open: for the walk, the listed names and the undo, so that a link
// planted on the way leads nowhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/FileDescriptor.h"

namespace mirevo {

// How OpenBeneath resolves: with openat2 where the kernel has it, or one step at a time.
enum class BeneathMode { kAuto, kStepwise };

// Opens the directory `relative` ("a/b", no "." or "..") below the open directory `rootFd`
// without following a link in any step. Returns the descriptor, or -1 with errno set (ELOOP for
// a link on the way).
int OpenBeneath(int rootFd, std::string_view relative, BeneathMode mode = BeneathMode::kAuto);

// The first step of `relative` below `rootFd` that is a symbolic link (`link`) or something other
// than a directory: `end` is where that step ends in `relative`. `end` is npos where every step is
// a real directory, or where a step is missing or cannot be looked at.
struct BrokenStep {
  std::size_t end = std::string_view::npos;
  bool link = false;
};
BrokenStep FindBrokenStep(int rootFd, std::string_view relative);

// Opens the directory `path` from the current directory (from the root when it begins with "/")
// without following a symbolic link in any step; "." and ".." are the real ones. Returns the
// descriptor, or -1 with errno set (ELOOP for a link on the way).
int OpenWithoutLinks(std::string_view path, BeneathMode mode = BeneathMode::kAuto);

// Opens the directory `path` (absolute) from the root without following a link in any step.
// Returns a closed descriptor with errno set where it cannot.
FileDescriptor OpenFromRoot(const std::string& path);

}  // namespace mirevo
