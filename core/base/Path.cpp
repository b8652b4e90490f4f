/*
 * Handles paths purely as text, except for the one system call that asks for the current
 * directory. DisplayPath reduces both of its paths with PathComponents and cuts off the shared
 * prefix; ".." is kept as an ordinary component, never resolved.
 */
#include "core/base/Path.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/FileError.h"

namespace mirevo {

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Cuts the buffer at the terminating NUL, so the string's size is the path's length.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) throw FileError::FromErrno(FileOperation::kCurrentDir, {}, errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

PathParts SplitLastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  // A slash at index 0 is kept as the directory: "/a" gives "/" and "a", while "a/" gives "a" and
  // an empty name.
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::string PathComponents(std::string_view path) {
  std::string clean;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") {
      clean += part;
      clean += '/';
    }
    at = slash + 1;
  }
  return clean;
}

std::string DisplayPath(std::string_view path, std::string_view workingDirectory) {
  // Only absolute paths compare: a relative one is already shown from where it was given.
  if (workingDirectory.empty() || !path.starts_with('/') || !workingDirectory.starts_with('/')) {
    return std::string(path);
  }
  const std::string clean = PathComponents(path);
  const std::string base = PathComponents(workingDirectory);
  // The "/" ending base stops "/work" from passing as below "/w". For "/w/./a" and "/w", "w/a/"
  // loses "w/" and its final slash, leaving "a".
  if (clean.size() <= base.size() || !clean.starts_with(base)) return std::string(path);
  return clean.substr(base.size(), clean.size() - base.size() - 1);
}

}  // namespace mirevo
