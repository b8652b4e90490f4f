// The streaming replace-all of one search string, independent of where the bytes come from.
// The output is the input with every occurrence of `search` replaced by `replace`, scanning left
// to right, never overlapping, and never searching replaced text: the same as a plain replace-all
// of a byte string. Memory stays bounded by the buffer size plus the search string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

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
};

// Thrown when a stop was requested (Ctrl-C, SIGTERM) in the middle of a rewrite.
class RunInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

struct StreamStats {
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
  std::uint64_t replacements = 0;
};

inline constexpr std::size_t kDefaultBufferSize = 1 << 20;

// Copies `source` to `sink`, replacing every occurrence of `search` (non-empty) by `replace`.
// `bufferSize` (at least 1) is the read block; tests shrink it to move block boundaries.
// Whatever the source or sink throws passes through. With `background`, for large inputs,
// reading, gathering the output and writing run on three helper threads while this one searches:
// Read and Write are then called from those threads (each from one thread, one call at a time, in
// stream order), and an error of either ends the stream as it would otherwise.
StreamStats StreamReplace(ByteSource& source, ByteSink& sink, std::string_view search,
                          std::string_view replace, std::size_t bufferSize = kDefaultBufferSize,
                          bool background = false);

}  // namespace mirevo
