#include "core/RunReplacement.h"

#include <deque>
#include <set>
#include <thread>
#include <utility>

#include "core/CommandLine.h"
#include "core/DirectoryListing.h"
#include "core/NameMatch.h"

namespace mirevo {

std::vector<std::string> CollectTargetFiles(const RunParameters& parameters) {
  std::vector<std::string> files;
  std::deque<std::string> queue{parameters.targetDir};
  // Directories reached twice (bind mounts, or the same tree named two ways) are listed once.
  std::set<std::pair<dev_t, ino_t>> entered;
  DirectoryEntries entries;
  while (!queue.empty()) {
    const std::string directory = std::move(queue.front());
    queue.pop_front();
    if (!ListDirectory(directory, entries)) continue;
    if (!entered.emplace(entries.device, entries.inode).second) continue;
    for (const std::string& name : entries.files) {
      if (MatchName(parameters.targetPattern, name)) files.push_back(JoinPath(directory, name));
    }
    if (!parameters.recurse) break;
    for (const std::string& name : entries.directories) {
      if (name.front() != '.') queue.push_back(JoinPath(directory, name));
    }
  }
  return files;
}

void RunReplacement(const RunParameters& parameters, const PairList& pairs, RunObserver& observer,
                    const RewriteOptions& options) {
  const std::vector<std::string> files = CollectTargetFiles(parameters);
  observer.OnRunStart(files.size(), pairs.size());
  for (const std::string& file : files) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      observer.OnRunStep(file, pairs.searchStrings[i]);
      std::this_thread::yield();
      StreamStats stats;
      ReplaceInFile(file, pairs.searchStrings[i], pairs.replaceStrings[i], options, &stats);
      observer.OnRewriteDone(stats);
    }
  }
  observer.OnRunComplete();
}

}  // namespace mirevo
