// The real rewrite of a file, its dry run and what it passes on, against plain pair-by-pair
// passes, with the fuzzer's content placed just before one of the engine's internal sizes so that
// its occurrences and replacements cross the blocks the stream hands on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file/ReplaceInFile.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/BoundaryCases.h"
#include "tests/support/MemoryStreams.h"

namespace {

// A private scratch directory, made once.
const std::string& Scratch() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/mirevo-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return path;
}

// The scratch directory as the working directory while one input runs, for the temporary file
// goes there; the caller's own relative paths hold again afterwards.
class InScratch {
 public:
  InScratch() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    FUZZ_CHECK(previous_ >= 0 && ::chdir(Scratch().c_str()) == 0);
  }
  ~InScratch() {
    FUZZ_CHECK(::fchdir(previous_) == 0);
    ::close(previous_);
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  const int previous_;
};

std::string ReadAll(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    content.append(buffer, got);
  }
  std::fclose(file);
  return content;
}

}  // namespace

// Input: 1 boundary byte, 2 bytes of how far before it the content begins, 1 pair-count byte,
// then for each pair a search-length and a replacement-length byte, then the strings of every
// pair in turn and the content. A replacement-length byte with its top bit set asks for that many
// KiB (up to 127), made of the bytes given followed by '#'. The pair-count byte's low five bits
// give 1 to 6 pairs; its bit 6 asks for -i, bit 7 for -w, bit 5 for eight pairs that meet no
// other (one of them found before the boundary), so that the pairs that meet none of theirs share
// a stage with them: ahead of the others where the count is odd, else one after each of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::vector<mirevo::testing::Boundary>& boundaries = mirevo::testing::Boundaries();
  const mirevo::testing::Boundary& boundary = boundaries[data[0] % boundaries.size()];
  const std::size_t before = (data[1] | data[2] << 8) % 4096;
  const std::size_t pairCount = 1 + (data[3] & 0x1f) % 6;
  mirevo::RewriteOptions options;
  options.match.ignoreCase = (data[3] & 0x40) != 0;
  options.match.word = (data[3] & 0x80) != 0;
  if (size < 4 + 2 * pairCount) return 0;
  const std::uint8_t* lengths = data + 4;
  const std::string rest(reinterpret_cast<const char*>(data) + 4 + 2 * pairCount,
                         size - 4 - 2 * pairCount);
  mirevo::PairList pairs;
  const bool apart = (data[3] & 0x20) != 0, between = pairCount % 2 == 0;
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
    const std::size_t searchLength = 1 + lengths[2 * i] % 32;
    const bool longReplacement = (lengths[2 * i + 1] & 0x80) != 0;
    const std::size_t given = longReplacement ? 1 : lengths[2 * i + 1] % 32;
    if (rest.size() < at + searchLength + given) return 0;
    std::string search = rest.substr(at, searchLength);
    std::string replace = rest.substr(at + searchLength, given);
    at += searchLength + given;
    if (longReplacement) replace.resize((lengths[2 * i + 1] & 0x7f) * std::size_t{1024}, '#');
    // Pair lists never hold NUL.
    if (search.find('\0') != std::string::npos || replace.find('\0') != std::string::npos) {
      return 0;
    }
    pairs.Add(std::move(search), std::move(replace));
    if (apart && between) addApart();
  }
  while (apart && apartPairs < 8) addApart();
  const std::size_t start = boundary.offset > before ? boundary.offset - before : 0;
  std::string content(start, '\0');
  if (apart) content += "~Q5";
  content += rest.substr(at);
  if (content.size() < boundary.minimumFileSize) content.resize(boundary.minimumFileSize, '\0');

  // Pair by pair, each pass's size known before it is made: a chain that only grows would make
  // the runs slow and the model's strings larger than the fuzzer allows.
  std::vector<std::uint64_t> counts;
  std::string expected = content;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& search = pairs.searchStrings[i];
    const std::uint64_t occurrences =
        mirevo::testing::MatchPositions(expected, search, options.match).size();
    const std::uint64_t grown = expected.size() + occurrences * pairs.replaceStrings[i].size() -
                                occurrences * search.size();
    if (grown > (16u << 20)) return 0;
    std::uint64_t count = 0;
    expected = mirevo::testing::ReplaceAll(expected, search, pairs.replaceStrings[i], options.match,
                                           &count);
    counts.push_back(count);
  }

  const InScratch scratch;
  const std::string path = Scratch() + "/f";
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), file) == content.size());
    FUZZ_CHECK(std::fclose(file) == 0);
  }
  mirevo::testing::StringSink preview;
  options.dryRun = true;
  options.tee = &preview;
  const mirevo::RewriteResult dry = mirevo::ReplaceInFile(path, pairs, options);
  FUZZ_CHECK(dry.replacements == counts);
  FUZZ_CHECK(dry.changed == (expected != content));
  FUZZ_CHECK(preview.out == expected);

  mirevo::testing::StringSink seen;
  options.dryRun = false;
  options.tee = &seen;
  const mirevo::RewriteResult run = mirevo::ReplaceInFile(path, pairs, options);
  FUZZ_CHECK(run.replacements == counts);
  FUZZ_CHECK(run.changed == dry.changed);
  FUZZ_CHECK(seen.out == expected);
  FUZZ_CHECK(ReadAll(path) == expected);
  struct stat leftover {};
  FUZZ_CHECK(::lstat(mirevo::kTempFileName, &leftover) != 0);
  return 0;
}
