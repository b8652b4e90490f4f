/*
 * Collects occurrences into the caller's array through one loop, compiled for the baseline and on
 * x86-64 also for AVX2, and picked at run time. `pos` and the finder carry the state between
 * calls, so a full array only pauses the listing.
 */
#include "core/stream/Finder.h"

namespace mirevo {

namespace {

// Forced inline so that each caller compiles its own copy with its own instruction set.
[[gnu::always_inline]] inline std::size_t ListWith(Finder& finder, std::size_t needleSize,
                                                   const char*& pos, const char* end,
                                                   const char** hits, std::size_t room) {
  std::size_t count = 0;
  // Room is tested before searching, so no occurrence is found and then dropped.
  while (count < room) {
    const char* hit = finder.Find(pos, end);
    if (hit == nullptr) break;
    hits[count++] = hit;
    // Skipping the whole occurrence prevents overlaps: "aa" in "aaaa" gives offsets 0 and 2.
    pos = hit + needleSize;
  }
  return count;
}

using ListLoop = std::size_t (*)(Finder&, std::size_t, const char*&, const char*, const char**,
                                 std::size_t);

std::size_t ListBaseline(Finder& finder, std::size_t needleSize, const char*& pos, const char* end,
                         const char** hits, std::size_t room) {
  return ListWith(finder, needleSize, pos, end, hits, room);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code with the AVX2 encodings: the filter's vector operations take three operands and
// its registers no longer spill, which makes the scan markedly faster where occurrences are dense.
[[gnu::target("avx2")]] std::size_t ListAvx2(Finder& finder, std::size_t needleSize,
                                             const char*& pos, const char* end, const char** hits,
                                             std::size_t room) {
  return ListWith(finder, needleSize, pos, end, hits, room);
}
#endif

ListLoop ChooseListLoop() {
#if defined(__x86_64__) && defined(__GNUC__)
  // Without this test, a processor lacking AVX2 would stop at an illegal instruction.
  if (__builtin_cpu_supports("avx2")) return ListAvx2;
#endif
  return ListBaseline;
}

}  // namespace

std::size_t ListOccurrences(Finder& finder, std::size_t needleSize, const char*& pos,
                            const char* end, const char** hits, std::size_t room) {
  // Chosen once, on the first call; C++ makes this initialization thread-safe.
  static const ListLoop list = ChooseListLoop();
  return list(finder, needleSize, pos, end, hits, room);
}

}  // namespace mirevo
