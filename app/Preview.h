// The dry run behind the desktop's preview: every file the run would change, with its counts per
// pair and its diff as --diff shows it, and every file the run would refuse, with the reason.
// Unlike --dry-run, a file that cannot be gone through does not end the preview: it is listed as
// refused and the next file follows, so one look shows every file that needs attention.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/PairList.h"
#include "core/base/RunParameters.h"

namespace mirevo {

struct PreviewFile {
  std::string path;                         // as the run names it
  std::vector<std::uint64_t> replacements;  // one count per pair
  std::string diff;                         // the unified diff, uncoloured; empty when refused
  std::string refusal;                      // non-empty: why the run would refuse this file
  std::uint64_t size = 0;                   // the file's size now, what a backup of it keeps
};

// Receives the preview as it goes, on the thread that runs it.
class PreviewObserver {
 public:
  virtual ~PreviewObserver() = default;
  virtual void OnPreviewStart(std::size_t fileCount) = 0;
  // A file that would change or would be refused; files that would stay as they are are counted
  // only, through `done` (the files gone through so far, this one included).
  virtual void OnPreviewFile(const PreviewFile& file, std::size_t done) = 0;
  virtual void OnPreviewProgress(std::size_t done) = 0;
};

// Goes through the files of `parameters` as a dry run with `pairs` (the same rewrite as
// --dry-run, nothing written, no time stamp touched) and reports them to `observer` in walk
// order; a file the run leaves out for looking binary comes with the refusal that says so. Diff
// names are relative to `workingDirectory` (absolute). Throws FileError when the target directory
// cannot be walked, RunInterrupted when `stop` is set.
void RunPreview(const RunParameters& parameters, const PairList& pairs,
                const std::string& workingDirectory, PreviewObserver& observer,
                const std::atomic<bool>* stop);

// "7 replacements would be made in 2 files; 1 file would be refused", for the preview's foot.
std::string PreviewSummary(std::uint64_t replacements, std::size_t changed, std::size_t refused);

}  // namespace mirevo
