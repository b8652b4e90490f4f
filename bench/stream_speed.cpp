// The streaming rewrite alone, in memory: no file system, no system calls. Tells a change to the
// search or to the output gathering apart from the noise of the file system.
//
// Usage: mirevo_stream_speed [-i] [-w] FILE SEARCH REPLACE [ROUNDS [SEARCH REPLACE]...]
// Prints the median and the fastest of ROUNDS (default 15) passes over the whole file, with the
// chain of every SEARCH REPLACE pair given, matched as -i and -w say.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream/StreamReplace.h"
#include "tests/support/MemoryStreams.h"

namespace {

// Keeps nothing, so the figure is the stream's own cost.
class DiscardingSink : public mirevo::ByteSink {
 public:
  void Write(const char*, std::size_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  mirevo::MatchOptions match;
  while (argc > 1 && (std::string(argv[1]) == "-i" || std::string(argv[1]) == "-w")) {
    (argv[1][1] == 'i' ? match.ignoreCase : match.word) = true;
    ++argv;
    --argc;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE SEARCH REPLACE [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;
  mirevo::PairList pairs;
  pairs.Add(argv[2], argv[3]);
  for (int i = 5; i + 1 < argc; i += 2) pairs.Add(argv[i], argv[i + 1]);
  std::vector<double> seconds;
  std::uint64_t replacements = 0;
  for (int i = 0; i < rounds; ++i) {
    mirevo::testing::StringSource source(data);  // its own copy, made before the clock starts
    DiscardingSink sink;
    const auto start = std::chrono::steady_clock::now();
    replacements = 0;
    for (const std::uint64_t count :
         mirevo::StreamReplace(source, sink, pairs, mirevo::kDefaultBufferSize, false, match)
             .replacements) {
      replacements += count;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("%.1f MiB, %llu replacements: median %.4f s (%.0f MiB/s), fastest %.4f s\n", mib,
              static_cast<unsigned long long>(replacements), seconds[seconds.size() / 2],
              mib / seconds[seconds.size() / 2], seconds.front());
  return 0;
}
