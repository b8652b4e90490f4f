// What the front ends say about the choice of files: that nothing was taken, which listed names
// were refused, and why a pattern written for a shell's braces or brackets took nothing.
#pragma once

#include <string>
#include <vector>

#include "core/base/RunParameters.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

// The line for a run that took no file, without "mirevo: " and the line feed:
// "no file matches '*.txt' in DIR" (with -r " or below"; the --include patterns after the
// target's), for several targets each as given, or for a list "no file to rewrite among the N
// names listed". Names are escaped for display.
std::string NoMatchText(const RunParameters& parameters);

// For each pattern of `unmatched` that holds '{' or '[': why it took nothing (the patterns know
// only "*" and "?") and the --include patterns to give instead. `targetPattern` is the target's
// own, whose replacement stays the target. One line each, without "mirevo: " and the line feed.
std::vector<std::string> BracePatternHints(const std::vector<std::string>& unmatched,
                                           const std::string& targetPattern);

// "warning: 1 of 3 targets matched no file: 'NEWS'" and a line end, for the targets of a run of
// `targetCount` that took nothing; empty when each took a file.
std::string EmptyTargetsText(const std::vector<std::string>& emptyTargets, std::size_t targetCount);

// "left out 2 binary files: logo.png, a.out; --binary takes them", without "mirevo: " and the
// line feed, each file named as the run names it (relative to `workingDir` below it), at most
// `shown` of them and then how many more; empty for none.
std::string BinaryLeftOutText(const std::vector<std::string>& paths, const std::string& workingDir,
                              std::size_t shown = 10);

// The warning about listed names not taken, one per line after a heading: at most `shown` of
// them, then how many more, named as DisplayPath shows them from `workingDir`. Empty when none
// was refused.
std::string RefusedNamesText(const std::vector<RefusedName>& refused,
                             const std::string& workingDir = {}, std::size_t shown = 20);

}  // namespace mirevo
