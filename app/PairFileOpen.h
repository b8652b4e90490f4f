// Opening a pair file the way every front end does: without blocking on a pipe nobody writes,
// and taking a regular file that a rewrite holds locked as missing.
#pragma once

#include <string>

#include "core/base/FileDescriptor.h"

namespace mirevo {

// True when `name` names something that can be opened for reading and is not a directory: "-"
// (standard input), a pipe, or a file that no rewrite holds locked. Never blocks.
bool FileExists(const std::string& name);

// Opens the pair file `name` ("-": standard input) for reading; an invalid descriptor where it
// cannot be. Keep it open until the pairs are read: a pipe delivers its content once, and its
// writer must find a reader when it writes. A named pipe is waited for until its writer opens it.
FileDescriptor OpenPairFile(const std::string& name);

}  // namespace mirevo
