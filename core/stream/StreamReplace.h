// The streaming replace-all of a whole pair chain, independent of where the bytes come from.
// The output is what applying the pairs one after another gives, each pair a plain replace-all
// (left to right, never overlapping, replaced text not searched again by that pair) over what the
// pairs before it produced, its occurrences those that the match options let count. It takes one
// pass: each stage hands its output on in blocks, keeping back only the bytes that may begin a
// search string. Memory stays bounded by the buffer sizes and the search strings, whatever the
// input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/base/MatchOptions.h"
#include "core/base/PairList.h"
#include "core/base/RunInterrupted.h"

namespace mirevo {

// Where bytes come from. Read returns the number of bytes read, 0 at the end; it throws on error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Where bytes go. Write takes all `size` bytes or throws.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // The same, for bytes known to equal the input at the same offsets: no pair has replaced
  // anything up to their end. A sink that compares the output with the input may skip them.
  virtual void WriteUnchanged(const char* data, std::size_t size) { Write(data, size); }
  // The same, for bytes known to differ from the input at the same offsets.
  virtual void WriteDiffering(const char* data, std::size_t size) { Write(data, size); }
};

struct StreamStats {
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
  std::vector<std::uint64_t> replacements;  // one count per pair, in pair order
};

inline constexpr std::size_t kDefaultBufferSize = 1 << 20;

class PairPlan;

// Copies `source` to `sink` with every pair of `plan` applied in order. `bufferSize` (at least
// 1) is the read block; tests shrink it to move block boundaries. Whatever the source or sink
// throws passes through. With `background`, reading and writing run on two helper threads while
// this one runs the first pairs (with several stages, the later ones on up to four more
// threads): Read and Write are then each called from one thread, one call at a time, in stream
// order. Where the threads cannot be started the stream runs without them. The plan's match
// options say how every pair's search string matches (see MatchOptions); with -w each pair sees
// the bytes beside an occurrence in its own input, which is what the pairs before it produced.
StreamStats StreamReplace(ByteSource& source, ByteSink& sink, const PairPlan& plan,
                          std::size_t bufferSize = kDefaultBufferSize, bool background = false);

// The same with a plan made for this stream alone.
StreamStats StreamReplace(ByteSource& source, ByteSink& sink, const PairList& pairs,
                          std::size_t bufferSize = kDefaultBufferSize, bool background = false,
                          MatchOptions match = {});

}  // namespace mirevo
