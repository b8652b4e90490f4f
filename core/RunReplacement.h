// The replacement run: collect every target file first (breadth-first, in listing order), then
// rewrite each file once with the whole pair chain, file by file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/PairFile.h"
#include "core/ReplaceInFile.h"
#include "core/RunParameters.h"

namespace mirevo {

// How a run reports. Call order: OnRunStart once after discovery; then for every file OnRunStep
// once per pair, in pair order, before the file's rewrite, and OnFileDone after it succeeded;
// OnRunComplete once at the end. After a failure (the error leaves RunReplacement) nothing more
// is called.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void OnRunStart(std::size_t /*fileCount*/, std::size_t /*pairCount*/) {}
  virtual void OnRunStep(const std::string& path, const std::string& search) = 0;
  virtual void OnFileDone(const std::string& /*path*/, const RewriteResult& /*result*/) {}
  virtual void OnRunComplete() = 0;
};

// The target files of a run, in the order they are rewritten. Changes no file. Every directory is
// entered at most once; subdirectories whose names begin with "." are not entered.
std::vector<std::string> CollectTargetFiles(const RunParameters& parameters);

// Performs the run. Throws FileError from the first failing rewrite (OnRunComplete is then not
// called) and RunInterrupted when stopped through `options.stop`.
void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RewriteOptions& options = {});

}  // namespace mirevo
