// What the start-up flow needs from a user interface. The terminal and the desktop front ends
// implement it; the flow (CReplaceApp) is written once against it.
#pragma once

#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "core/base/RunParameters.h"
#include "core/setup/PairFile.h"

namespace mirevo {

enum class AskResult {
  kOk,           // the user confirmed; the parameters hold what was entered
  kCancel,       // the user cancelled: the program ends with no file touched
  kNobodyToAsk,  // no way to ask (no terminal): the program ends with a usage error
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Shows the usage text and returns when the user has seen it.
  virtual void ShowUsage() = 0;

  // Shows "Parameter Error" / "Replace-String file does not exist.\nPlease correct."; a window
  // names `pairFile` (the name as given, may be empty) under it.
  virtual void ShowParameterMessage(const std::string& pairFile) = 0;

  // Tells the user why the given parameters cannot be used (already in words).
  virtual void ShowRefusal(const std::string& message) = 0;

  // Asks for the parameters, showing the current values: the four of the target and the pair
  // file, and where the front end can ask for them, the match options, the --include and
  // --exclude patterns and `givenPairs`, the pairs given beside the pair file (--pair), which
  // every run applies after the pair file's. Changes `parameters` and `givenPairs` only on kOk.
  virtual AskResult AskParameters(RunParameters& parameters, PairList& givenPairs) = 0;

  // The pair files' warnings, once they are read and before anything is asked or run. A front end
  // that shows them with the run's outcome instead does nothing here.
  virtual void ShowPairFileWarnings(const RunParameters& /*parameters*/,
                                    const std::vector<PairFileWarning>& /*warnings*/) {}

  // Asks whether a run whose pair files gave warnings is to go on; `warned` says which file gave
  // how many, in words ("pairs.txt gave 3 warnings"). True: go on. Not asked under --yes. A front
  // end with nobody to ask, or whose run writes nothing, goes on.
  virtual bool ConfirmWarnedRun(const std::string& /*warned*/) { return true; }

  // Shows the progress, performs the run and reports its outcome to the user. Returns the exit
  // status: kSuccess after a completed run, kFileError after a file error, 128 + the signal's
  // number when a stop signal stopped it (StopSignals::status).
  virtual ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) = 0;

  // After PerformRun of a run whose parameters were asked for or could have been (one target,
  // one pair file): true when the user, told that no file matched or that the run was refused,
  // chose to go back to the parameters; the flow then asks for them again with that run's values.
  virtual bool BackToParameters() { return false; }
};

}  // namespace mirevo
