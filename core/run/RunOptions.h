// What a run is given besides its parameters and pairs: every file's options, and the run's own
// knobs (how many files at once, how many bytes of them ahead of the replacements).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/file/ReplaceInFile.h"

namespace mirevo {

// What files in flight may hold at once by default: enough to stay ahead of the replacements
// when one large file follows many small ones, without filling a small disk or a tmpfs.
inline constexpr std::uint64_t kBytesInFlight = std::uint64_t{256} << 20;

struct RunOptions : RewriteOptions {
  // How many files may be prepared at once, each on a thread of its own (0: one per core the
  // process may use; 1: one file after another, as ReplaceInFile does).
  std::size_t jobs = 1;
  // Where the look before the first replacement finds files the run would stop on, count in full
  // what the pairs would replace, for a report of the refused run.
  bool countRefused = false;
  // How many bytes of targets may wait prepared ahead of their replacement, their new content in
  // files without a name on the working directory's file system. The next file to replace is
  // prepared whatever its size.
  std::uint64_t bytesInFlight = kBytesInFlight;
};

}  // namespace mirevo
