// Prints the engine's internal sizes of Boundaries(), one a line ("offset minimumFileSize
// chainPairs what"), for the differential tests written outside C++.
#include <cstdio>

#include "tests/support/BoundaryCases.h"

int main() {
  for (const mirevo::testing::Boundary& b : mirevo::testing::Boundaries()) {
    std::printf("%zu %zu %zu %s\n", b.offset, b.minimumFileSize, b.chainPairs, b.what);
  }
  return 0;
}
