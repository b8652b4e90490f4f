// Reading the environment: an unset variable and an empty one mean the same to every reader here.
#pragma once

#include <cstdlib>
#include <string>

namespace mirevo {

// The value of the environment variable `name`; empty when it is unset.
inline std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace mirevo
