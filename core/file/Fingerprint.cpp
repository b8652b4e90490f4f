/*
 * Hashes a stream in 32-byte stripes, each giving one 8-byte word to each of four running lanes.
 * Bytes short of a stripe wait in pending_ for the next Write, so the way a stream is cut into
 * calls does not affect the hash. Result mixes lanes, length and waiting bytes in local variables,
 * so writing may continue after it. FingerprintFile drives the same class from a descriptor.
 */
#include "core/file/Fingerprint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/FileDescriptor.h"

namespace mirevo {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// bits must stay within 1 to 63, since a shift by 64 is undefined.
std::uint64_t Rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// The hash is defined on little-endian words.
std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}
std::uint64_t Load32(const unsigned char* p) {
  // Widening each byte before its shift keeps a high p[3] from reaching the sign bit of an int.
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
  return Rotate(lane + input * kPrime2, 31) * kPrime1;
}
std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

Fingerprinter::Fingerprinter() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, pending_{} {}

// After a Write of 20 bytes, one of 50 first spends 12 completing the waiting stripe, then hashes
// 32 directly and leaves 6 pending.
void Fingerprinter::Write(const char* data, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  total_ += size;
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    size -= take;
    // Returning here keeps a still partial stripe; the code below would reset pendingSize_ to 0
    // and lose it.
    if (pendingSize_ < sizeof pending_) return;
    for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Load64(pending_ + 8 * i));
    pendingSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) {
    for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Load64(p + 8 * i));
  }
  std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

ContentFingerprint Fingerprinter::Result() const {
  std::uint64_t hash;
  // Below 32 bytes no stripe was ever completed, so the lanes hold only their start values and are
  // left out.
  if (total_ >= 32) {
    hash =
        Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) + Rotate(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = Merge(hash, lane);
  } else {
    hash = kPrime5;
  }
  hash += total_;
  const unsigned char* p = pending_;
  std::size_t left = pendingSize_;
  // The tail goes in by falling widths: 15 bytes make one 8-byte step, one 4-byte step and three
  // single bytes.
  for (; left >= 8; p += 8, left -= 8)
    hash = Rotate(hash ^ Round(0, Load64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    hash = Rotate(hash ^ (Load32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) hash = Rotate(hash ^ (*p * kPrime5), 11) * kPrime1;
  // The closing shifts and multiplications spread every input bit over the whole hash.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return {hash, total_};
}

bool FingerprintFile(int fd, ContentFingerprint& result, std::uint64_t expectedSize) {
  // A block no larger than the file, plus a byte to meet its end: a large buffer for every small
  // file of a run costs more than reading it.
  const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(expectedSize + 1, 256 << 10));
  Fingerprinter fingerprinter;
  if (!ReadBlocks(fd, 0, block, [&](const char* data, std::size_t size) {
        fingerprinter.Write(data, size);
        return true;
      })) {
    return false;
  }
  // Assigned only after a complete read, so a failure leaves the caller's value untouched.
  result = fingerprinter.Result();
  return true;
}

}  // namespace mirevo
