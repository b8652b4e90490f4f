// The patterns of a --regex run, looked at before any file is: one the engine refuses, or a
// replacement naming a group its pattern lacks, stops the run; one that can match an empty
// string is a pair-file warning, as a line that reads otherwise than meant is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/base/PairList.h"

namespace mirevo {

// Where a pair was given: a pair file's line, or (with `file` empty) the n-th --pair; `place`,
// where set, names it instead (a window's "row 3").
struct PairOrigin {
  std::string file;
  std::size_t line = 0;
  std::string place = {};
};

// Compiles every pattern of `pairs` (origins[i] says where pair i came from). Returns the
// refusal to show, naming the place, the line and the column, or an empty string; appends a
// warning for each pair-file pattern that can match an empty string.
std::string RefusedPatterns(const PairList& pairs, const std::vector<PairOrigin>& origins,
                            MatchOptions match, std::vector<PairFileWarning>& warnings);

}  // namespace mirevo
