// The application object and its start-up flow: scan the arguments, check the parameters and
// ask for them until they are usable or the user cancels, load the pairs, and hand the run to the
// front end. Written once against FrontEnd, so both user interfaces share it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ExitStatus.h"
#include "app/FrontEnd.h"
#include "core/base/FileDescriptor.h"

namespace mirevo {

// What the long options add to the start-up: pairs from the command line, applied after the pair
// file's (with any, the pair file may be left out), and whether a pair file that gives a
// warning is refused.
struct StartOptions {
  PairList pairs;
  bool strict = false;
  // --include and --exclude patterns; --files-from (empty: not given) and -0.
  std::vector<std::string> includes, excludes;
  std::string filesFrom;
  bool nullSeparated = false;
  // --backup: handed to the front end with the run's parameters.
  std::string backupDir;
  // -f, --pairs: the pair files, in order; with any (or with --pair), every positional argument
  // is a target.
  std::vector<std::string> pairFiles;
  bool yes = false;     // --yes: no question for a pair file that gave warnings
  bool binary = false;  // --binary: files that look binary are taken as well
};

class CReplaceApp {
 public:
  explicit CReplaceApp(FrontEnd& frontEnd, StartOptions options = {})
      : frontEnd_(frontEnd), options_(std::move(options)) {}

  // Runs the whole program on `arguments` (the program's arguments without its name and without
  // the long options, one token each) and returns the exit status. Touches no file before the
  // parameters are confirmed; with --strict, none when a pair file gave a warning (kUsage), and
  // without --yes none before the front end confirmed such a run (kSuccess when it did not).
  // Without -f and --pair the positional arguments are the target and the pair file; with either,
  // every one is a target, except that two of them with --pair alone are refused (kUsage): they
  // used to be a target and its pair file. With --files-from the list names the targets: the one
  // positional argument is the pair file (none with -f or --pair), nothing is asked, and the list
  // is read before the pairs. A run of several targets or pair files asks for nothing either.
  ExitStatus InitInstance(const std::vector<std::string>& arguments);

 private:
  // Makes `parameters` a run over the listed files and opens the pair file into `pairFile`;
  // returns the status to end with where they cannot be used.
  std::optional<ExitStatus> PrepareListedRun(RunParameters& parameters, FileDescriptor& pairFile);
  // Checks the target and the pair file of a walk, asking for them until they are usable (and
  // once in any case with `askFirst`); returns the status to end with where the user cancels or
  // nobody can be asked.
  std::optional<ExitStatus> ConfirmParameters(RunParameters& parameters, FileDescriptor& pairFile,
                                              bool askFirst = false);
  // Refuses standard input given as more than one pair file.
  std::optional<ExitStatus> RefuseStandardInputTwice(const RunParameters& parameters);
  // The same for a run of several targets or pair files, refusing what cannot be used.
  std::optional<ExitStatus> CheckEveryTarget(RunParameters& parameters, FileDescriptor& pairFile);
  // Opens the pair files after the first; refuses one that cannot be read.
  std::optional<ExitStatus> OpenMorePairFiles(const RunParameters& parameters,
                                              std::vector<FileDescriptor>& files);
  // Opens the pair file `name` into `file`; refuses one that cannot be read.
  std::optional<ExitStatus> OpenNamedPairFile(const std::string& name, FileDescriptor& file);
  // Loads the run's inputs (LoadRunInputs), shows the pair files' warnings and asks whether to go
  // on where they gave any, and hands over the run.
  ExitStatus LoadPairsAndRun(RunParameters& parameters, FileDescriptor& pairFile,
                             std::vector<FileDescriptor>& morePairFiles);

  FrontEnd& frontEnd_;
  StartOptions options_;
};

}  // namespace mirevo
