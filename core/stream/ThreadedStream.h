// A large input's stream on several threads: one reads ahead, one writes, the calling thread runs
// the first stages and, with several stages, the later ones run in a few groups on threads of
// their own, each group fed through a queue of blocks and running the chain's loop over its
// stages.
#pragma once

#include <cstddef>

#include "core/stream/PairPlan.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

// Streams `source` to `sink` through `plan` on helper threads, reading blocks of `readSize`.
// Throws std::system_error where a thread cannot be started before any byte was read (the caller
// may then stream without threads); `started` tells whether that point was passed.
StreamStats StreamOnThreads(ByteSource& source, ByteSink& sink, const PairPlan& plan,
                            std::size_t readSize, bool& started);

}  // namespace mirevo
