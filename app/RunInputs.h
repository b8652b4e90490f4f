// The pairs of a run, loaded the one way every front end loads them: the pair files in order as
// if they were one, then the pairs given beside them (--pair, the dialog's table), under one
// limit, and with --regex every pattern compiled before any file is looked at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/PairList.h"
#include "core/base/RunParameters.h"

namespace mirevo {

struct RunInputs {
  // Every pair file's pairs, then the given ones; the files' warnings, and with --regex one for
  // each pattern that can match an empty string.
  PairList pairs;
  // The pair files as they were read, for RunParameters: none of them is then a target.
  std::optional<RunParameters::FileIdentity> pairFileIdentity;
  std::vector<RunParameters::FileIdentity> morePairFileIdentities;
  // Non-empty: why the inputs cannot be used, in words (a usage error); `pairs` is then partial.
  std::string refusal;
};

// Reads `pairFile` (opened under parameters.pairFile; invalid where there is none) and then
// `morePairFiles` (under parameters.morePairFiles), consuming each descriptor, and adds `given`.
// Refuses more than kPairFileMaxPairs pairs in all, -U without --regex, a pattern the engine
// refuses, and with `strict` a pair file that gave a warning. Throws FileError where a pair file
// cannot be read, or the files alone give too many pairs.
RunInputs LoadRunInputs(const RunParameters& parameters, FileDescriptor pairFile,
                        std::vector<FileDescriptor> morePairFiles, const PairList& given,
                        bool strict);

}  // namespace mirevo
