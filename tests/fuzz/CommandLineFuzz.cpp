// The command-line scan, the target split and the token scanner. The split must give a clean
// absolute directory and a bare pattern, and splitting its own result again must change nothing;
// every argument that is not an option must reach the scan whole and in order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/setup/CommandLine.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void CheckSplit(const std::string& directory, const std::string& pattern) {
  FUZZ_CHECK(!directory.empty() && directory.front() == '/');
  FUZZ_CHECK(directory == "/" || directory.back() != '/');
  FUZZ_CHECK(directory.find("//") == std::string::npos);
  const std::string slashed = directory + "/";
  FUZZ_CHECK(slashed.find("/./") == std::string::npos);
  FUZZ_CHECK(slashed.find("/../") == std::string::npos);
  FUZZ_CHECK(pattern.find('/') == std::string::npos);
  FUZZ_CHECK(pattern != "." && pattern != "..");
}

}  // namespace

// Input: the current directory, a NUL, the target. Also split at line feeds as a list of
// arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::size_t nul = input.find('\0');
  if (nul != std::string::npos) {
    const std::string currentDir = "/" + input.substr(0, nul);
    std::string target = input.substr(nul + 1);
    std::string directory = "unchanged";
    const bool hadTarget = !target.empty();
    mirevo::SplitTargetPath(target, directory, currentDir);
    if (!hadTarget) {
      FUZZ_CHECK(directory == "unchanged");
    } else {
      CheckSplit(directory, target);
      if (!target.empty()) {
        std::string again = mirevo::JoinPath(directory, target);
        std::string againDirectory;
        mirevo::SplitTargetPath(again, againDirectory, "/elsewhere");
        FUZZ_CHECK(again == target);
        FUZZ_CHECK(againDirectory == directory);
      }
    }
  }

  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\n', start);
    words.push_back(input.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const mirevo::ProgramOptions options = mirevo::ParseProgramOptions(words);
  // Long options (--pair with its two arguments) leave the list; a word of one-letter options
  // leaves it as its switches for the scan, one a word; every other argument stays unchanged.
  std::vector<std::string> expected;
  bool ended = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") ended = true;
    if (ended) {
      expected.push_back(word);
      continue;
    }
    if (word == "--pair") {
      // Its search string and replacement, whatever they look like, or the rest of the line.
      i += 2;
      continue;
    }
    // --ignore-case and --word stay for the switch scan; "-0" goes where --files-from is given.
    const bool longOption = word.size() > 2 && word.compare(0, 2, "--") == 0 &&
                            word != "--ignore-case" && word != "--word";
    if (word == "-0") {
      if (options.filesFrom.empty()) expected.push_back(word);
      continue;
    }
    if (longOption) {
      const bool takesNext = word.find('=') == std::string::npos &&
                             (word == "--backup" || word == "--undo" || word == "--color" ||
                              word == "--jobs" || word == "--include" || word == "--exclude" ||
                              word == "--files-from" || word == "--pairs");
      if (takesNext) ++i;
      continue;
    }
    if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
      for (std::size_t at = 1; at < word.size(); ++at) {
        const char letter = word[at];
        if (std::string_view("rRiw?").find(letter) != std::string_view::npos) {
          expected.push_back({'-', letter});
        } else if (letter == 'j' || letter == 'f') {
          if (at + 1 == word.size()) ++i;
          break;
        } else if (letter != '0') {
          FUZZ_CHECK(!options.error.empty());
          break;
        }
      }
      continue;
    }
    expected.push_back(word);
  }
  FUZZ_CHECK(options.arguments == expected);

  int usages = 0;
  const mirevo::RunParameters scanned =
      mirevo::ScanCommandLine(options.arguments, [&usages] { ++usages; });
  if (!scanned.targetPattern.empty()) CheckSplit(scanned.targetDir, scanned.targetPattern);
  FUZZ_CHECK(scanned.surplusArguments >= 0);
  const mirevo::RunParameters targets =
      mirevo::ScanCommandLine(options.arguments, {}, mirevo::Positionals::kTargets);
  FUZZ_CHECK(targets.pairFile.empty() && targets.surplusArguments == 0);
  for (const mirevo::RunParameters::Target& target : targets.moreTargets) {
    if (!target.pattern.empty()) CheckSplit(target.dir, target.pattern);
  }
  return 0;
}
