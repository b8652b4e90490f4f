// The pair-file loader against a plain reading of its rules: line ends (CR before LF dropped),
// Ctrl-Z ends the file, a NUL ends the usable part of its line, two tokens, caret escapes. Also
// the pair list's promises, and the same pairs when the file is read from disk in blocks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/setup/CommandLine.h"
#include "core/setup/PairFile.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

std::string PlainCarets(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      const char next = text[i + 1];
      const char* produced = next == '^'   ? "^"
                             : next == 'n' ? "\n"
                             : next == 'f' ? "\f"
                             : next == 't' ? "\t"
                             : next == 'r' ? "\r"
                                           : nullptr;
      if (produced != nullptr) {
        out += *produced;
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

mirevo::PairList PlainPairs(std::string_view content) {
  content = content.substr(0, content.find('\x1a'));
  mirevo::PairList pairs;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool atLineFeed = end != std::string_view::npos;
    if (!atLineFeed) end = content.size();
    std::string line(content.substr(start, end - start));
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) {
      line.resize(nul);
    } else if (atLineFeed && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    std::string search, replace;
    mirevo::NextToken(line, search);
    mirevo::NextToken(line, replace);
    search = PlainCarets(search);
    replace = PlainCarets(replace);
    if (!search.empty()) pairs.Add(search, replace);
    start = end + 1;
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const mirevo::PairList pairs = mirevo::ParsePairs(content);
  // A UTF-8 byte-order mark at the very start is no part of the first line.
  const std::string_view bom = "\xEF\xBB\xBF";
  const mirevo::PairList plain =
      PlainPairs(content.substr(0, 3) == bom ? content.substr(3) : content);
  FUZZ_CHECK(pairs.searchStrings == plain.searchStrings);
  FUZZ_CHECK(pairs.replaceStrings == plain.replaceStrings);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    FUZZ_CHECK(!pairs.searchStrings[i].empty());
    FUZZ_CHECK(pairs.searchStrings[i].find('\0') == std::string::npos);
    FUZZ_CHECK(pairs.replaceStrings[i].find('\0') == std::string::npos);
  }

  std::string expanded(content);
  mirevo::ExpandCarets(expanded);
  FUZZ_CHECK(expanded == PlainCarets(content));

  // For one input in 32 (by content, so a replay does the same), also through a real file,
  // repeated past one read block, so that the block-wise reading is compared too.
  if (size > 0 && std::hash<std::string_view>{}(content) % 32 == 0) {
    static const std::string path = [] {
      std::string name = std::filesystem::temp_directory_path() / "mirevo-fuzz-pairs-XXXXXX";
      const int fd = ::mkstemp(name.data());
      FUZZ_CHECK(fd >= 0);
      ::close(fd);
      std::atexit([] { ::unlink(path.c_str()); });
      return name;
    }();
    std::string big;
    while (big.size() < 70000) big.append(content);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(big.data(), 1, big.size(), file) == big.size());
    FUZZ_CHECK(std::fclose(file) == 0);
    const mirevo::PairList loaded = mirevo::LoadPairs(path);
    const mirevo::PairList parsed = mirevo::ParsePairs(big);
    FUZZ_CHECK(loaded.searchStrings == parsed.searchStrings);
    FUZZ_CHECK(loaded.replaceStrings == parsed.replaceStrings);
  }
  return 0;
}
