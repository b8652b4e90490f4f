// The streaming pair chain against plain pair-by-pair passes, with random read sizes and block
// sizes so that occurrences fall across every kind of boundary, in the plain and the threaded mode.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/stream/StreamReplace.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/MemoryStreams.h"

// Input: 2 bytes buffer size, 1 flag byte, 4 seed bytes, 1 pair-count byte, then for each pair
// one search-length and one replacement-length byte, then the strings of every pair in turn and
// the content. A search-length byte with its top bit set means one byte (such a pair takes a way
// of its own), a replacement-length byte with its top bit set up to 39 bytes. Flags: 1 a small
// alphabet, 2 repeated content, 4 threads, 8 -i, 16 -w, 32 eight pairs ahead that meet no other
// (one of them found in the content), so that the pairs that meet none of theirs share a stage
// with them, 64 those eight one after each of the others instead, so that pairs that meet come
// between pairs that do not. The chain's output must equal the pairs
// applied one full pass after another, each as the plain model of the match options finds them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::size_t bufferSize = 1 + ((data[0] | data[1] << 8) % 4096);
  const std::uint8_t flags = data[2];
  const std::uint32_t seed = data[3] | data[4] << 8 | data[5] << 16 | std::uint32_t{data[6]} << 24;
  const std::size_t pairCount = 1 + data[7] % 8;
  if (size < 8 + 2 * pairCount) return 0;
  const std::uint8_t* lengths = data + 8;
  std::string rest(reinterpret_cast<const char*>(data) + 8 + 2 * pairCount,
                   size - 8 - 2 * pairCount);
  mirevo::MatchOptions match;
  match.ignoreCase = (flags & 8) != 0;
  match.word = (flags & 16) != 0;
  if (flags & 1) {
    // A two-letter alphabet with NUL makes overlapping and repeated occurrences common, and lets
    // one pair's output form the next pair's search string; with the match options, both cases
    // and the bytes that part words as well.
    if (match.any()) {
      for (char& c : rest) c = "abA_ \0"[static_cast<unsigned char>(c) % 6];
    } else {
      for (char& c : rest) c = "ab\0"[static_cast<unsigned char>(c) % 3];
    }
  }
  mirevo::PairList pairs;
  const bool apart = (flags & 32) != 0, between = (flags & 64) != 0;
  int apartPairs = 0;
  const auto addApart = [&] {
    pairs.Add("~Q" + std::to_string(apartPairs), "~R" + std::to_string(apartPairs));
    ++apartPairs;
  };
  if (apart && !between) {
    while (apartPairs < 8) addApart();
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < pairCount; ++i) {
    const std::size_t searchLength = (lengths[2 * i] & 0x80) != 0 ? 1 : 1 + lengths[2 * i] % 24;
    const std::size_t replaceLength = (lengths[2 * i + 1] & 0x80) != 0
                                          ? (lengths[2 * i + 1] & 0x7f) % 40
                                          : lengths[2 * i + 1] % 24;
    if (rest.size() < at + searchLength + replaceLength) return 0;
    std::string search = rest.substr(at, searchLength);
    std::string replace = rest.substr(at + searchLength, replaceLength);
    at += searchLength + replaceLength;
    // Pair lists never hold NUL.
    if (search.find('\0') != std::string::npos || replace.find('\0') != std::string::npos) {
      return 0;
    }
    pairs.Add(std::move(search), std::move(replace));
    if (apart && between) addApart();
  }
  while (apart && apartPairs < 8) addApart();
  std::string content = rest.substr(at);
  if (apart) content.insert(content.size() / 2, "~Q5");
  if (flags & 2) {
    // Repeat the content so that it spans many blocks.
    const std::string once = content;
    for (int i = 0; i < 64 && content.size() < 50000; ++i) content += once;
  }

  // Pair by pair; a chain of one-byte search strings with long replacements grows the text
  // geometrically, which only makes the runs slow.
  std::vector<std::uint64_t> expectedCounts;
  std::string expected = content;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::uint64_t count = 0;
    expected = mirevo::testing::ReplaceAll(expected, pairs.searchStrings[i],
                                           pairs.replaceStrings[i], match, &count);
    expectedCounts.push_back(count);
    if (expected.size() > (1u << 18)) return 0;
  }

  mirevo::testing::PieceSource source(content, seed);
  mirevo::testing::StringSink sink;
  const bool background = (flags & 4) != 0;
  const mirevo::StreamStats stats =
      mirevo::StreamReplace(source, sink, pairs, bufferSize, background, match);
  FUZZ_CHECK(sink.out == expected);
  FUZZ_CHECK(stats.replacements == expectedCounts);
  FUZZ_CHECK(stats.bytesRead == content.size());
  FUZZ_CHECK(stats.bytesWritten == expected.size());
  return 0;
}
