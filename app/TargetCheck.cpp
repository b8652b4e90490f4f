/*
 * Checks target paths with stat, which follows links, and words what is wrong with them; an empty
 * result means no problem.
 */
#include "app/TargetCheck.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/Sanitize.h"
#include "core/base/FileError.h"

namespace mirevo {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TargetDirectoryProblem(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path before the last is not a directory, so the target
    // cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) {
      return "the target directory '" + SanitizeForDisplay(directory) + "' does not exist.";
    }
    return "cannot use the target directory '" + SanitizeForDisplay(directory) +
           "': " + FileError::FromErrno(FileOperation::kCheck, directory, errno).Reason() + ".";
  }
  if (!S_ISDIR(st.st_mode)) {
    return "the target directory '" + SanitizeForDisplay(directory) + "' is not a directory.";
  }
  return {};
}

std::string DirectoryTargetHint(std::string given) {
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string shown = SanitizeForDisplay(given);
  return shown + " is a directory: give a file-name pattern, for example '" +
         (given == "/" ? std::string("/") : shown + "/") + "*.txt'";
}

}  // namespace mirevo
