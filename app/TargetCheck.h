// What makes a target unusable, in words a user can act on: a directory where a file-name pattern
// belongs, a target directory that is missing or no directory.
#pragma once

#include <string>

namespace mirevo {

// True when `path` names a directory (a link to one included).
bool IsDirectory(const std::string& path);

// What is wrong with the target directory `directory`, or an empty string when nothing is.
std::string TargetDirectoryProblem(const std::string& directory);

// The hint for a target that names a directory, built on the name as the user wrote it.
std::string DirectoryTargetHint(std::string given);

}  // namespace mirevo
