/*
 * Runs the replacement over the walked files without writing, and turns each outcome into an
 * observer call. One Collector receives the new content of one file after another through the
 * options' tee, and the diff is made from it before the next file starts. A FileError inside the
 * loop becomes that file's refusal, whereas one from the walk leaves RunPreview.
 */
#include "app/Preview.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/RunReport.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/base/RunInterrupted.h"
#include "core/file/ReplaceInFile.h"
#include "core/file/Rewrite.h"
#include "core/report/UnifiedDiff.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

namespace {

// A file's new content for its diff, up to one byte past the limit so an oversized one shows.
class Collector : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    // The size is capped before subtracting so that the unsigned result cannot wrap. Once limit +
    // 1 bytes are held, room is 0 and further data is dropped.
    const std::size_t room = kDiffSizeLimit + 1 - std::min(content.size(), kDiffSizeLimit + 1);
    content.append(data, std::min(size, room));
  }
  std::string content;
};

constexpr char kLeftOutBinary[] =
    "left out: it looks binary (a NUL byte in its first 8 KiB); --binary takes it";

}  // namespace

void RunPreview(const RunParameters& parameters, const PairList& pairs,
                const std::string& workingDirectory, PreviewObserver& observer,
                const std::atomic<bool>* stop) {
  TargetWalk walk;
  walk.Collect(parameters);
  const std::vector<std::string>& files = walk.files();
  observer.OnPreviewStart(files.size());
  const WorkingDirectoryState state = WorkingDirectoryState::Inspect();
  Collector collector;
  RewriteOptions options;
  options.dryRun = true;
  options.stop = stop;
  options.tee = &collector;
  options.workingDirectory = &state;
  options.checkReplaceable = true;
  options.match = parameters.match;
  options.skipBinary = !parameters.binary;
  // Built once for all files; `options` holds only a bare pointer to it, so the plan has to live
  // until the loop ends.
  const std::unique_ptr<const PairPlan> plan =
      PairPlan::ForRun(pairs, parameters.match, parameters.pairFile);
  options.plan = plan.get();
  ReportOptions report;
  report.diff = true;
  report.workingDirectory = workingDirectory;
  for (std::size_t f = 0; f < files.size(); ++f) {
    // Thrown outside the try below, so a stop ends the preview instead of being listed as a file's
    // refusal.
    if (stop != nullptr && stop->load()) throw RunInterrupted();
    // Without pairs nothing can change: the observer has the file count and gets no further call.
    if (pairs.empty()) break;
    const std::string& path = files[f];
    // The collector is shared, so the previous file's content would otherwise run into this diff.
    collector.content.clear();
    PreviewFile entry;
    entry.path = path;
    try {
      // Inside the try, so that a FileError raised here counts against this file alone.
      const int directory = walk.DirectoryFd(f);
      const RewriteResult result = ReplaceInFile(path, pairs, options, directory);
      if (result.binary) {
        // Listed with the files that need attention, as the run names it.
        entry.refusal = kLeftOutBinary;
        observer.OnPreviewFile(entry, f + 1);
        continue;
      }
      if (!result.changed) {
        observer.OnPreviewProgress(f + 1);
        continue;
      }
      entry.replacements = result.replacements;
      struct stat st;
      // With a directory descriptor, only the last component is looked up, relative to it;
      // otherwise the whole path is. Neither way follows a symbolic link in that last component.
      const bool found =
          directory >= 0 ? ::fstatat(directory, std::string(SplitLastComponent(path).name).c_str(),
                                     &st, AT_SYMLINK_NOFOLLOW) == 0
                         : ::lstat(path.c_str(), &st) == 0;
      // A failed lookup is no refusal: the size merely stays 0.
      if (found) {
        entry.size = static_cast<std::uint64_t>(st.st_size);
      }
      entry.diff = FileDiffText(path, collector.content, report);
      // The same check the run's look makes before its first replacement.
      if (result.blocker) entry.refusal = result.blocker->Reason();
    } catch (const FileError& error) {
      entry.refusal = error.what();
    }
    observer.OnPreviewFile(entry, f + 1);
  }
}

// The second clause appears only when `refused` is above 0.
std::string PreviewSummary(std::uint64_t replacements, std::size_t changed, std::size_t refused) {
  std::string text = CountOf(replacements, "replacement", "replacements") + " would be made in " +
                     CountOf(changed, "file", "files");
  if (refused > 0) {
    text += "; " + CountOf(refused, "file", "files") + " would be refused";
  }
  return text;
}

}  // namespace mirevo
