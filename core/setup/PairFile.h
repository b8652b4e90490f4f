// The replacement-pair file: one pair a line, search string first and replacement second, split
// like the command line and with caret escapes (^^ ^n ^f ^t ^r). The file is read as bytes and
// the text rules are applied by hand: CR before LF is dropped with it, byte 26 ends the file, a
// NUL ends the usable part of its line. Lines have no length limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/PairList.h"

namespace mirevo {

// Expands the caret escapes of `text` in place, left to right; a produced byte is never looked
// at again, and a caret before any other byte (or at the end) stays as it is.
void ExpandCarets(std::string& text);

// The pairs of a whole pair-file content, by the same rules as LoadPairs.
PairList ParsePairs(std::string_view content);

// The most a pair file may hold. Bytes: a device such as /dev/zero, or a pipe that never ends,
// would otherwise be read for ever. Pairs: each is a stage of every rewrite, and past this many
// a run would take more memory than a machine has and more time than anyone waits.
inline constexpr std::uint64_t kPairFileMaxBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kPairFileMaxPairs = 1000000;

// Reads the pair file at `pairFileName` (relative to the cwd; "-" is standard input) into a pair
// list. Throws FileError when it cannot be opened or read, or goes past a limit above; an empty
// file gives an empty list.
PairList LoadPairs(const std::string& pairFileName);

// Reads pairs from the open descriptor `fd` to its end (or its Ctrl-Z), blocking as a pipe needs;
// `name` is for the error message. Throws FileError when a read fails, when more than
// kPairFileMaxBytes would have to be read, or when it holds more than kPairFileMaxPairs pairs.
PairList ReadPairs(int fd, const std::string& name);

}  // namespace mirevo
