// The list of --files-from: target names one a line, or NUL-separated, as `git ls-files -z` or
// `find -print0` give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirevo {

// The most a list may hold: far beyond the names of any source tree, and a bound on what an
// endless pipe can make mirevo keep in memory.
inline constexpr std::uint64_t kFileListMaxBytes = std::uint64_t{256} << 20;

// The names of the list readable from `fd` (read to its end), in order, every byte kept: with
// `nulSeparated` each name ends in a NUL byte, otherwise in a line feed (a carriage return is part
// of the name). Empty names are skipped; the last one needs no terminator. Throws FileError, with
// `name` as the list's name, when it cannot be read, when it goes on past kFileListMaxBytes, or
// when a line-feed list holds a NUL byte (a NUL-separated list read without -0).
std::vector<std::string> ReadFileList(int fd, const std::string& name, bool nulSeparated);

// The same for the file `name`, "-" being standard input.
std::vector<std::string> LoadFileList(const std::string& name, bool nulSeparated);

}  // namespace mirevo
