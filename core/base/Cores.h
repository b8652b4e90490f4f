// How many threads the process can run at once.
#pragma once

#include <cstddef>

namespace mirevo {

// The cores this process may run on (its affinity mask), at least 1.
std::size_t UsableCores();

}  // namespace mirevo
