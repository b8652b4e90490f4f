// The streaming replace-all against a plain one, with random read sizes and block sizes so that
// occurrences fall across every kind of boundary, in the plain and the threaded mode.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/StreamReplace.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/MemoryStreams.h"

namespace {

// Hands out the content in pieces of varying length, never more than asked for.
class PieceSource : public mirevo::ByteSource {
 public:
  PieceSource(std::string_view content, std::uint32_t seed) : content_(content), state_(seed | 1) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    state_ = state_ * 1103515245u + 12345u;
    std::size_t piece = 1 + (state_ >> 8) % size;
    if ((state_ & 3) == 0) piece = size;  // often the whole request
    piece = std::min(piece, content_.size() - position_);
    content_.copy(buffer, piece, position_);
    position_ += piece;
    return piece;
  }

 private:
  std::string_view content_;
  std::size_t position_ = 0;
  std::uint32_t state_;
};

}  // namespace

// Input: 2 bytes buffer size, 1 search length, 1 replacement length, 1 flag byte, 4 seed bytes,
// then the search string, the replacement and the content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::size_t bufferSize = 1 + ((data[0] | data[1] << 8) % 4096);
  const std::size_t searchLength = 1 + data[2] % 24;
  const std::size_t replaceLength = data[3] % 24;
  const std::uint8_t flags = data[4];
  const std::uint32_t seed = data[5] | data[6] << 8 | data[7] << 16 | std::uint32_t{data[8]} << 24;
  std::string rest(reinterpret_cast<const char*>(data) + 9, size - 9);
  if (flags & 1) {
    // A two-letter alphabet with NUL makes overlapping and repeated occurrences common.
    for (char& c : rest) c = "ab\0"[static_cast<unsigned char>(c) % 3];
  }
  if (rest.size() < searchLength + replaceLength) return 0;
  const std::string search = rest.substr(0, searchLength);
  if (search.find('\0') != std::string::npos) return 0;  // pair lists never hold NUL
  const std::string replace = rest.substr(searchLength, replaceLength);
  if (replace.find('\0') != std::string::npos) return 0;
  std::string content = rest.substr(searchLength + replaceLength);
  if (flags & 2) {
    // Repeat the content so that it spans many blocks.
    const std::string once = content;
    for (int i = 0; i < 64 && content.size() < 50000; ++i) content += once;
  }

  PieceSource source(content, seed);
  mirevo::testing::StringSink sink;
  const bool background = (flags & 4) != 0;
  const mirevo::StreamStats stats =
      mirevo::StreamReplace(source, sink, search, replace, bufferSize, background);

  std::uint64_t expectedCount = 0;
  const std::string expected =
      mirevo::testing::ReplaceAll(content, search, replace, &expectedCount);
  FUZZ_CHECK(sink.out == expected);
  FUZZ_CHECK(stats.replacements == expectedCount);
  FUZZ_CHECK(stats.bytesRead == content.size());
  FUZZ_CHECK(stats.bytesWritten == expected.size());
  return 0;
}
