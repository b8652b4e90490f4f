// The terminal front end: usage and messages as text, parameters asked for at a prompt when
// standard input is a terminal, and a one-line progress display on a terminal's standard error.
// Off a terminal it says nothing on success, so it fits scripts.
#pragma once

#include <cstdio>

#include "app/FrontEnd.h"
#include "app/RunMode.h"

namespace mirevo {

class ConsoleFrontEnd : public FrontEnd {
 public:
  // `in`, `out` and `err` stay owned by the caller; tests pass files of their own. `mode` says
  // what a run reports on `out` (a dry run, a diff, JSON Lines) and whether it keeps backups.
  ConsoleFrontEnd(std::FILE* in = stdin, std::FILE* out = stdout, std::FILE* err = stderr,
                  RunMode mode = {});

  void ShowUsage() override;
  void ShowParameterMessage(const std::string& pairFile) override;
  void ShowRefusal(const std::string& message) override;
  AskResult AskParameters(RunParameters& parameters, PairList& givenPairs) override;
  void ShowPairFileWarnings(const RunParameters& parameters,
                            const std::vector<PairFileWarning>& warnings) override;
  // Asks on the terminal, where standard input and standard error are one, before a run that
  // writes; the answer defaults to no.
  bool ConfirmWarnedRun(const std::string& warned) override;
  ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) override;

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  RunMode mode_;
};

}  // namespace mirevo
