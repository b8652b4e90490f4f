// The replacement run: collect every target file first (breadth-first, in listing order), then
// rewrite each file once with the whole pair chain, file by file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/FileError.h"
#include "core/base/PairList.h"
#include "core/base/RunParameters.h"
#include "core/file/ReplaceInFile.h"
#include "core/report/JsonReport.h"
#include "core/run/RunOptions.h"
#include "core/run/RunProgress.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

// How a run reports. Call order: OnRunStart once after discovery; then for every file OnRunStep
// once per pair, in pair order, before the file's rewrite, and OnFileDone after it succeeded;
// OnRunComplete once at the end. After a failure (the error leaves RunReplacement) nothing more
// is called.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Once, after discovery and before OnRunStart: what the front end should tell besides the
  // files (the pair file left out, directories that could not be read).
  virtual void OnDiscovery(const DiscoveryReport& /*report*/) {}
  virtual void OnRunStart(std::size_t /*fileCount*/, std::size_t /*pairCount*/) {}
  virtual void OnRunStep(const std::string& path, const std::string& search) = 0;
  virtual void OnFileDone(const std::string& /*path*/, const RewriteResult& /*result*/) {}
  virtual void OnRunComplete() = 0;
};

// Thrown by a run that found, before its first replacement, files it would stop on; nothing was
// changed. As a FileError it is the first of them; `blockers` holds them all, in walk order.
class RunBlocked : public FileError {
 public:
  explicit RunBlocked(std::vector<FileError> blockers, RunTotals found = {});
  const std::vector<FileError>& blockers() const { return blockers_; }
  // With RunOptions::countRefused, what the look found as a dry run counts it: the files
  // looked at, those that would change, and what each pair would replace in them; otherwise no
  // replacements are counted (an empty list).
  const RunTotals& found() const { return found_; }

 private:
  std::vector<FileError> blockers_;
  RunTotals found_;
};

// Performs the run, the pairs matching as `parameters.match` says (it replaces `options.match`);
// a file that looks binary is left alone unless `parameters.binary` (RewriteResult::binary).
// A run of more than one file first looks at every file (a dry run that also
// checks what would refuse a replacement, as Rewrite::ReplaceBlocker tells it) and throws
// RunBlocked where any would stop it; in a dry run those files come with RewriteResult::blocker
// set. Names of one file among the targets are rewritten one after the other at any -j. Throws
// FileError from the first failing rewrite (OnRunComplete is then not called) and RunInterrupted
// when stopped through `options.stop`. `progress`, if set, is kept up to date for a display on
// another thread (see RunProgress), and marked finished however the run ends.
void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RunOptions& options = {}, RunProgress* progress = nullptr);

}  // namespace mirevo
