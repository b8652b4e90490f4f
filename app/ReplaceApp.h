// The application object and its start-up flow: scan the command line, check the parameters and
// ask for them until they are usable or the user cancels, load the pairs, and hand the run to the
// front end. Written once against FrontEnd, so both user interfaces share it.
#pragma once

#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/FrontEnd.h"

namespace mirevo {

// True when `name` names something that can be opened for reading right now and is not a
// directory. Never blocks (a FIFO without a writer counts as missing) and takes the same
// exclusive lock as a rewrite, so a file another mirevo is rewriting counts as missing.
bool FileExists(const std::string& name);

class CReplaceApp {
 public:
  explicit CReplaceApp(FrontEnd& frontEnd) : frontEnd_(frontEnd) {}

  // Runs the whole program on `commandLine` (the arguments joined by JoinArguments) and returns
  // the exit status. Touches no file before the parameters are confirmed.
  ExitStatus InitInstance(const std::string& commandLine);

 private:
  FrontEnd& frontEnd_;
};

}  // namespace mirevo
