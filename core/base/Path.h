// Paths as strings: joining, splitting at the last component, the current directory.
#pragma once

#include <string>
#include <string_view>

namespace mirevo {

// The process's current working directory, of any length. Throws FileError on failure.
std::string CurrentDirectory();

// `directory` and `name` joined with one "/", never doubling a separator already there.
std::string JoinPath(const std::string& directory, const std::string& name);

// A path split at its last "/": the directory that holds it ("." when there is no "/", "/" for
// the root) and the last component. `name` points into `path`, so it ends where `path` ends.
struct PathParts {
  std::string_view directory;
  std::string_view name;
};
PathParts SplitLastComponent(std::string_view path);

// The one way a target's path is shown to a user (dry run, messages, progress line, the JSON
// "display" field): relative to `workingDirectory` when `path` lies below it, otherwise `path`
// as it is. Both are taken as they are written (no disk access); "." components and doubled
// separators count as nothing when comparing, so "/w/./a" lies below "/w/". An empty
// `workingDirectory` (it could not be read) leaves every path as it is.
std::string DisplayPath(std::string_view path, std::string_view workingDirectory);

// `path` made absolute against `workingDirectory` (absolute itself), with "." and ".." steps and
// doubled separators folded away by name alone. Where every step of `path` is a real directory,
// not a link, as a listed name's steps are, that names the very file `path` names.
std::string AbsolutePath(std::string_view path, std::string_view workingDirectory);

// `text` with "%", control bytes and DEL written as %XX, so that it takes one line of a file.
std::string EscapeLine(std::string_view text);
// What EscapeLine was given; false for a text it cannot have made (a "%" without two hex digits).
bool UnescapeLine(std::string_view text, std::string& out);

// The components of `path` with a "/" after each, empty and "." ones left out, so that a common
// prefix of two such strings ends at a "/".
std::string PathComponents(std::string_view path);

}  // namespace mirevo
