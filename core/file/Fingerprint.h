// A fingerprint of a byte stream: the 64-bit xxHash (XXH64, seed 0) and the length, taken block
// by block as the bytes go by. It tells whether a file still holds exactly what was written to
// it; it is not a defence against someone who forges content on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream/StreamReplace.h"

namespace mirevo {

struct ContentFingerprint {
  std::uint64_t hash = 0;
  std::uint64_t size = 0;
  bool operator==(const ContentFingerprint&) const = default;
};

class Fingerprinter : public ByteSink {
 public:
  Fingerprinter();
  void Write(const char* data, std::size_t size) override;
  // The fingerprint of everything written so far.
  ContentFingerprint Result() const;

 private:
  std::uint64_t lanes_[4];
  unsigned char pending_[32];
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

// The fingerprint of the whole content of the open file `fd`, read with pread from offset 0 (the
// file position is left alone). `expectedSize`, the file's size where the caller knows it, only
// sizes the reads. Returns false with errno set when a read fails.
bool FingerprintFile(int fd, ContentFingerprint& result,
                     std::uint64_t expectedSize = std::uint64_t{1} << 20);

}  // namespace mirevo
