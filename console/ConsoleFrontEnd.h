// The terminal front end: usage and messages as text, parameters asked for at a prompt when
// standard input is a terminal, and a one-line progress display on a terminal's standard error.
// Off a terminal it says nothing on success, so it fits scripts.
#pragma once

#include <cstdio>

#include "app/FrontEnd.h"

namespace mirevo {

class ConsoleFrontEnd : public FrontEnd {
 public:
  // `in`, `out` and `err` stay owned by the caller; tests pass files of their own.
  ConsoleFrontEnd(std::FILE* in = stdin, std::FILE* out = stdout, std::FILE* err = stderr);

  void ShowUsage() override;
  void ShowParameterMessage() override;
  void ShowRefusal(const std::string& message) override;
  AskResult AskParameters(RunParameters& parameters) override;
  ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) override;

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace mirevo
