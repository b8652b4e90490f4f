/*
 * Counts the cores open to this process, asking the scheduler first and the C++ library second.
 */
#include "core/base/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace mirevo {

std::size_t UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  // hardware_concurrency returns 0 when it cannot tell, hence the floor.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace mirevo
