// --regex patterns drawn from a small grammar: the streamed chain, with random read and block
// sizes, in the plain and the threaded mode, against each pattern applied to the whole content at
// once with the engine directly (line by line without -U). Block edges must change nothing.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream/PairPlan.h"
#include "core/stream/RegexPattern.h"
#include "core/stream/StreamReplace.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/MemoryStreams.h"

namespace {

constexpr std::string_view kAtoms[] = {
    "a",   "b",   "ab",    ".",      "\\d",    "[ab]",   "[^a]",   "\\s",     "\\n", "(",
    ")",   "(",   ")",     "|",      "*",      "+",      "?",      "{1,3}",   "*?",  "^",
    "$",   "\\b", "(?=a)", "(?<=b)", "(?<!a)", "\\w+",   "(a)\\1", "(?:ab)+", " ",   "1",
    "\\B", "\\A", "\\z",   "(?s:.)", "x*",     "[a\\n]", "++",     "(?i)a"};
constexpr std::string_view kReplacements[] = {"", "X", "$0", "<$1>", "$$", "[${1}]", "\n", "ab"};

// The pattern applied to the whole content in one buffer, by the documented rules.
std::string Whole(const mirevo::RegexPattern& pattern, const std::string& content,
                  std::uint64_t& count, bool& stopped) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(pattern.code(), nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, mirevo::RegexPattern::kMatchLimit);
  pcre2_set_heap_limit(context, mirevo::RegexPattern::kHeapLimitKiB);
  std::string out;
  const auto subject = [&](std::string_view s) {
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(s.data());
    std::size_t pos = 0, last = 0;
    bool notEmpty = false;
    for (;;) {
      const int rc =
          pcre2_match(pattern.code(), bytes, s.size(), pos,
                      notEmpty ? PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART : 0, data, context);
      if (rc >= 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        const std::size_t to = std::max(ov[0], ov[1]);
        out.append(s.substr(last, ov[0] - last));
        pattern.Expand(s.data(), ov, out);
        ++count;
        last = to;
        notEmpty = to == ov[0];
        pos = to;
      } else if (rc == PCRE2_ERROR_NOMATCH && notEmpty && pos < s.size()) {
        notEmpty = false;
        ++pos;
      } else {
        if (rc != PCRE2_ERROR_NOMATCH) stopped = true;
        break;
      }
    }
    out.append(s.substr(last));
  };
  if (pattern.multiline()) {
    subject(content);
  } else {
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t feed = content.find('\n', start);
      const std::size_t end = feed == std::string::npos ? content.size() : feed;
      subject(std::string_view(content).substr(start, end - start));
      if (feed == std::string::npos) break;
      out += '\n';
      start = feed + 1;
    }
  }
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  return out;
}

}  // namespace

// Input: 2 bytes buffer size, 1 flag byte, 4 seed bytes, 1 byte of pattern length, that many
// atom bytes, 1 replacement byte, then the content, over "ab 1_\n". Flags: 1 -i, 2 -w, 4 -U,
// 8 threads, 16 repeated content, 32 a second pair ("a" to the replacement) after the pattern.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::size_t bufferSize = 1 + ((data[0] | data[1] << 8) % 4096);
  const std::uint8_t flags = data[2];
  const std::uint32_t seed = data[3] | data[4] << 8 | data[5] << 16 | std::uint32_t{data[6]} << 24;
  const std::size_t atoms = 1 + data[7] % 12;
  if (size < 9 + atoms) return 0;
  std::string search;
  for (std::size_t i = 0; i < atoms; ++i) {
    search += kAtoms[data[8 + i] % std::size(kAtoms)];
  }
  const std::string_view replace = kReplacements[data[8 + atoms] % std::size(kReplacements)];
  std::string content(reinterpret_cast<const char*>(data) + 9 + atoms, size - 9 - atoms);
  for (char& c : content) c = "ab 1_\n"[static_cast<unsigned char>(c) % 6];
  if (flags & 16) {
    const std::string once = content;
    for (int i = 0; i < 64 && content.size() < 50000; ++i) content += once;
  }
  mirevo::MatchOptions match;
  match.ignoreCase = (flags & 1) != 0;
  match.word = (flags & 2) != 0;
  match.multiline = (flags & 4) != 0;
  match.regex = true;
  mirevo::PairList pairs;
  pairs.Add(search, std::string(replace));
  if (flags & 32) pairs.Add("a", "ba");
  std::vector<std::unique_ptr<mirevo::RegexPattern>> patterns;
  try {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      patterns.push_back(std::make_unique<mirevo::RegexPattern>(
          pairs.searchStrings[i], pairs.replaceStrings[i], static_cast<std::uint32_t>(i), match));
    }
  } catch (const mirevo::RegexError&) {
    return 0;  // refused before any file, as a run does
  }
  std::vector<std::uint64_t> expectedCounts;
  std::string expected = content;
  for (const auto& pattern : patterns) {
    std::uint64_t count = 0;
    bool stopped = false;
    expected = Whole(*pattern, expected, count, stopped);
    if (stopped || expected.size() > (1u << 18)) return 0;
    expectedCounts.push_back(count);
  }
  const mirevo::PairPlan plan(pairs, match);
  mirevo::testing::PieceSource source(content, seed);
  mirevo::testing::StringSink sink;
  mirevo::StreamStats stats;
  try {
    stats = mirevo::StreamReplace(source, sink, plan, bufferSize, (flags & 8) != 0);
  } catch (const mirevo::RegexStopped&) {
    return 0;  // a bound the whole-content search did not reach may be reached in parts
  }
  FUZZ_CHECK(sink.out == expected);
  FUZZ_CHECK(stats.replacements == expectedCounts);
  FUZZ_CHECK(stats.bytesWritten == expected.size());
  return 0;
}
