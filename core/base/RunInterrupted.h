#pragma once

#include <exception>

namespace mirevo {

// Thrown when a stop was requested (Ctrl-C, SIGTERM) in the middle of a rewrite.
class RunInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace mirevo
