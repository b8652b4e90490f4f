// Two arguments after --pair and no -f: before -f they were a target and its pair file, and now
// every argument with --pair is a target. Either reading would rewrite files, so neither is taken.
#pragma once

#include <string>

#include "core/base/RunParameters.h"

namespace mirevo {

// Whether the second of two arguments after --pair may have been meant as the pair file: a
// pattern that names no file ('*.md') never was one in a run that went ahead.
bool CouldBeThePairFile(const std::string& argument);

// The refusal that shows both readings of the two arguments of `parameters` as command lines.
std::string TwoReadingsMessage(const RunParameters& parameters);

}  // namespace mirevo
