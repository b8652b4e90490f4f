#include "core/walk/TargetWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/base/Cores.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/file/ReplaceInFile.h"
#include "core/walk/BatchPool.h"
#include "core/walk/DirectoryListing.h"
#include "core/walk/NameMatch.h"
#include "core/walk/NamePatterns.h"
#include "core/walk/NeverTargets.h"
#include "core/walk/SafeOpen.h"

namespace mirevo {

namespace {

// Whether a step of `relative` below `rootFd` is a symbolic link now.
bool LinkOnTheWay(int rootFd, std::string_view relative) {
  return FindBrokenStep(rootFd, relative).link;
}

// Enough threads for the listing to stop being the walk's slow part on a large tree; beyond them
// the walk waits on the directories' locks and the merge on the calling thread.
constexpr std::size_t kMostThreads = 16;

// A batch holds each of its directories open until it is taken; at most an eighth of the
// descriptor limit, next to the quarter that stays open for the rewrites.
std::size_t DefaultBatch() {
  constexpr std::size_t kLargestBatch = 256;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur == RLIM_INFINITY) return kLargestBatch;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 8), 1, kLargestBatch);
}

// Growing the descriptor table of a process with more than one thread waits for the kernel's
// grace period at each doubling; grown to `descriptors` before the threads start, it stays put
// while they open directories.
void GrowDescriptorTable(int fd, std::size_t descriptors) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY) {
    descriptors = std::min(descriptors, static_cast<std::size_t>(limit.rlim_cur));
  }
  descriptors = std::min<std::size_t>(descriptors, std::numeric_limits<int>::max());
  if (descriptors < 2) return;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(descriptors - 1));
  if (high >= 0) ::close(high);
}

struct Pending {
  std::string path;
  std::string relative;
  std::size_t parent;
};

// One directory of a batch, opened and listed by whichever thread took it.
struct Listing {
  FileDescriptor fd;  // closed where the open failed
  int error = 0;      // errno of the failed open, or the listing's error
  DirectoryEntries entries;
  std::exception_ptr failure;  // thrown while listing, to be thrown again in its turn
};

// The directory `relative` below the target directory `rootFd`, opened anew; `relative` empty is
// the target directory itself.
int OpenBelowRoot(int rootFd, const std::string& relative) {
  return relative.empty() ? ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0) : OpenBeneath(rootFd, relative);
}

void ListOne(int rootFd, const std::string& relative, Listing& listed) noexcept {
  try {
    listed.fd = FileDescriptor(OpenBelowRoot(rootFd, relative));
    if (listed.fd.get() < 0) {
      listed.error = errno;
      return;
    }
    listed.error = ListDirectory(listed.fd.get(), listed.entries);
  } catch (...) {
    listed.failure = std::current_exception();
  }
}

// The pair files of the run, by the identities they were read under, else by their names now.
std::vector<RunParameters::FileIdentity> PairFileIdentities(const RunParameters& parameters) {
  std::vector<RunParameters::FileIdentity> identities;
  const auto lookUp = [&identities](const std::string& name) {
    struct stat st;
    if (!name.empty() && ::stat(name.c_str(), &st) == 0) {
      identities.push_back({st.st_dev, st.st_ino});
    }
  };
  if (parameters.pairFileIdentity) {
    identities.push_back(*parameters.pairFileIdentity);
  } else {
    lookUp(parameters.pairFile);
  }
  if (parameters.morePairFileIdentities.size() == parameters.morePairFiles.size()) {
    identities.insert(identities.end(), parameters.morePairFileIdentities.begin(),
                      parameters.morePairFileIdentities.end());
  } else {
    for (const std::string& name : parameters.morePairFiles) lookUp(name);
  }
  return identities;
}

// The last components of the pair files' names.
std::vector<std::string> PairFileNames(const RunParameters& parameters) {
  std::vector<std::string> names{std::string(SplitLastComponent(parameters.pairFile).name)};
  for (const std::string& name : parameters.morePairFiles) {
    names.emplace_back(SplitLastComponent(name).name);
  }
  return names;
}

// Whether the entry `name` of the directory `fd`, listed with inode `listedInode`, is one of the
// pair files. Only a likely one is looked at: its listed inode or its name is a pair file's.
bool IsPairFile(const std::vector<RunParameters::FileIdentity>& pairFiles, int fd,
                const std::string& name, ino_t listedInode,
                const std::vector<std::string>& pairFileNames) {
  if (pairFiles.empty()) return false;
  const bool likely =
      std::find(pairFileNames.begin(), pairFileNames.end(), name) != pairFileNames.end() ||
      std::any_of(pairFiles.begin(), pairFiles.end(),
                  [listedInode](const auto& p) { return p.inode == listedInode; });
  if (!likely) return false;
  struct stat st;
  return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsIdentity(pairFiles, st);
}

[[noreturn]] void ThrowReplacedByLink(const std::string& file, const std::string& directory) {
  throw FileError(FileErrorCause::kNotRegularFile, FileOperation::kOpen, file, ELOOP,
                  Leftover::kNothing,
                  "its directory '" + directory +
                      "' was replaced by a symbolic link during the run, and links below the "
                      "target directory are not followed");
}

}  // namespace

// What the walk of several targets shares: the listing's threads, the descriptors kept, and the
// files taken so far.
struct TargetWalk::WalkState {
  WalkState(const WalkListing& walkListing, std::size_t kept)
      : listing(walkListing), keptOpen(kept) {}
  const WalkListing& listing;
  const std::size_t keptOpen;
  std::optional<BatchPool> pool;  // started at the first batch worth its threads
  std::size_t matched = 0;        // names a target's patterns took, before any was left out
  std::set<std::tuple<dev_t, ino_t, std::string>> taken;  // by directory and name
};

std::size_t TargetWalk::DefaultKeptOpen() {
  // A quarter of the limit leaves the rest to the rewrites, their threads and the front end.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return std::min<std::size_t>(4096, static_cast<std::size_t>(limit.rlim_cur / 4));
}

TargetWalk::TargetWalk(std::size_t keptOpen, const WalkListing& listing)
    : keptOpen_(keptOpen), listing_(listing) {}

void TargetWalk::Collect(const RunParameters& parameters) {
  const std::vector<RunParameters::FileIdentity> pairFiles = PairFileIdentities(parameters);
  if (parameters.listed) {
    CollectListed(parameters, pairFiles);
    return;
  }
  std::vector<RunParameters::Target> targets{
      {parameters.targetDir, parameters.targetPattern, parameters.targetArgument}};
  targets.insert(targets.end(), parameters.moreTargets.begin(), parameters.moreTargets.end());
  WalkState state(listing_, keptOpen_);
  // A pattern is reported unmatched where it matched no name below any target it was tried for.
  std::vector<std::string> unmatched;
  std::set<std::string> matchedSomewhere;
  for (const RunParameters::Target& target : targets) {
    NamePatterns patterns(target.pattern, parameters.includePatterns);
    const std::size_t before = state.matched;
    CollectBelow(parameters, target.dir, patterns, pairFiles, state, targets.size() > 1);
    if (targets.size() > 1 && state.matched == before) {
      report_.emptyTargets.push_back(target.argument.empty() ? target.pattern : target.argument);
    }
    for (const std::string& pattern : patterns.Matched()) matchedSomewhere.insert(pattern);
    for (std::string& pattern : patterns.Unmatched()) {
      if (std::find(unmatched.begin(), unmatched.end(), pattern) == unmatched.end()) {
        unmatched.push_back(std::move(pattern));
      }
    }
  }
  for (std::string& pattern : unmatched) {
    if (!matchedSomewhere.contains(pattern)) {
      report_.unmatchedPatterns.push_back(std::move(pattern));
    }
  }
}

void TargetWalk::CollectBelow(const RunParameters& parameters, const std::string& targetDir,
                              NamePatterns& patterns,
                              const std::vector<RunParameters::FileIdentity>& pairFiles,
                              WalkState& state, bool severalTargets) {
  // The path the user gave is theirs to resolve, links included; below it nothing is followed.
  FileDescriptor rootFd(::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (rootFd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    if (errno == EACCES || errno == EPERM) {
      report_.unreadableDirectories.push_back(targetDir);
      return;
    }
    throw FileError::FromErrno(FileOperation::kList, targetDir, errno);
  }
  const std::size_t root = roots_.size();
  roots_.push_back(std::move(rootFd));
  const int rootDescriptor = roots_.back().get();

  const std::vector<std::string> pairFileNames = PairFileNames(parameters);
  const std::size_t batchSize = state.listing.batch != 0 ? state.listing.batch : DefaultBatch();
  const std::size_t threads =
      state.listing.threads != 0 ? state.listing.threads : std::min(UsableCores(), kMostThreads);

  constexpr std::size_t kItself = static_cast<std::size_t>(-1);  // the target directory's parent
  std::deque<Pending> queue{{targetDir, {}, kItself}};
  // Identities of the directories listed, so that a directory reached twice (a bind mount, or a
  // directory moved into a part of the tree not yet listed) is listed once.
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<Pending> batch;
  std::vector<Listing> listings;
  // The next directories of the queue are listed together, then taken strictly in queue order,
  // their subdirectories queued after the whole batch: the order of a walk one directory at a
  // time, with only the opening and listing spread over threads.
  while (!queue.empty()) {
    const auto end = queue.begin() + static_cast<std::ptrdiff_t>(std::min(batchSize, queue.size()));
    batch.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(end));
    queue.erase(queue.begin(), end);
    listings.clear();
    listings.resize(batch.size());
    const BatchPool::Work list = [&](std::size_t i) {
      ListOne(rootDescriptor, batch[i].relative, listings[i]);
    };
    if (threads > 1 && batch.size() >= std::max<std::size_t>(state.listing.threadsFrom, 2)) {
      if (!state.pool) {
        // The kept descriptors, the batch's and the duplicates its listings take, and a margin
        // for those open before the walk.
        GrowDescriptorTable(rootDescriptor,
                            std::min(state.keptOpen, std::size_t{1} << 20) + 2 * batchSize + 64);
        state.pool.emplace(threads - 1);
      }
      state.pool->Run(batch.size(), list);
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i) list(i);
    }
    for (std::size_t b = 0; b < batch.size(); ++b) {
      Pending& directory = batch[b];
      Listing& listed = listings[b];
      if (listed.failure) std::rethrow_exception(listed.failure);
      FileDescriptor& fd = listed.fd;
      if (fd.get() < 0) {
        const int error = listed.error;
        const bool link = (error == ELOOP || error == ENOTDIR) &&
                          LinkOnTheWay(rootDescriptor, directory.relative);
        if (!link && (error == ENOENT || error == ENOTDIR)) continue;  // gone, or not a directory
        if (error == EACCES || error == EPERM) {
          report_.unreadableDirectories.push_back(directory.path);
          continue;
        }
        if (link) {
          throw FileError(FileErrorCause::kNotRegularFile, FileOperation::kList, directory.path,
                          ELOOP, Leftover::kNothing,
                          "it was replaced by a symbolic link during the run, and links below the "
                          "target directory are not followed");
        }
        throw FileError::FromErrno(FileOperation::kList, directory.path, error);
      }
      if (listed.error != 0) {
        throw FileError::FromErrno(FileOperation::kList, directory.path, listed.error);
      }
      const DirectoryEntries& entries = listed.entries;
      if (!entered.emplace(entries.device, entries.inode).second) continue;

      const std::size_t index = directories_.size();
      for (std::size_t i = 0; i < entries.files.size(); ++i) {
        const std::string& name = entries.files[i];
        if (IsSiblingName(name))
          report_.strayFiles.push_back({JoinPath(directory.path, name), {}, false, {}});
        if (MatchesAny(parameters.excludePatterns, name) || !patterns.Take(name) ||
            IsLeftoverName(name)) {
          continue;
        }
        ++state.matched;
        std::string path = JoinPath(directory.path, name);
        // The listing's inode can differ from the file's on some file systems (overlays), so a
        // file of a pair file's name is looked at as well.
        if (IsPairFile(pairFiles, fd.get(), name, entries.fileInodes[i], pairFileNames)) {
          if (report_.pairFileLeftOut.empty()) report_.pairFileLeftOut = std::move(path);
          continue;
        }
        // Targets may overlap ('*.md' and 'README.md', or a directory and one below it).
        if (severalTargets && !state.taken.emplace(entries.device, entries.inode, name).second) {
          continue;
        }
        files_.push_back(std::move(path));
        fileDirectory_.push_back(index);
      }
      if (index >= state.keptOpen) fd = FileDescriptor();
      const std::size_t parentIndex = directory.parent == kItself ? index : directory.parent;
      directories_.push_back({std::move(directory.path), std::move(directory.relative), parentIndex,
                              root, entries.device, entries.inode, std::move(fd)});
      if (!parameters.recurse) break;
      const Directory& parent = directories_.back();
      for (const std::string& name : entries.directories) {
        // A directory left out is never opened: it may be huge, slow or closed to the user.
        if (name.front() == '.' || MatchesAny(parameters.excludePatterns, name)) continue;
        queue.push_back({JoinPath(parent.path, name),
                         parent.relative.empty() ? name : parent.relative + "/" + name, index});
      }
    }
  }
}

// Each step from its target directory down to `which` must still name the directory listed there,
// as seen from its parent's kept descriptor, without a link.
void TargetWalk::CheckPath(std::size_t which, std::size_t index) const {
  for (std::size_t d = which; d != directories_[d].parent; d = directories_[d].parent) {
    const Directory& directory = directories_[d];
    const Directory& parent = directories_[directory.parent];
    const std::string_view name = SplitLastComponent(directory.relative).name;
    struct stat st;
    if (::fstatat(parent.fd.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw FileError::FromErrno(FileOperation::kOpen, files_[index], errno);
    }
    if (S_ISLNK(st.st_mode)) ThrowReplacedByLink(files_[index], directory.path);
    if (!S_ISDIR(st.st_mode) || st.st_dev != directory.device || st.st_ino != directory.inode) {
      throw FileError(FileErrorCause::kOther, FileOperation::kOpen, files_[index], 0,
                      Leftover::kNothing,
                      "its directory '" + directory.path +
                          "' was replaced by another directory during the run");
    }
  }
}

int TargetWalk::DirectoryFd(std::size_t index) {
  if (listed_) return ListedDirectoryFd(index);
  const std::size_t which = fileDirectory_.at(index);
  const Directory& directory = directories_[which];
  if (which == openDirectory_) return directory.fd.get() >= 0 ? directory.fd.get() : openFd_.get();
  if (directory.fd.get() >= 0) {
    CheckPath(which, index);
    openFd_ = FileDescriptor();
    openDirectory_ = which;
    return directory.fd.get();
  }
  openFd_ = FileDescriptor();
  openDirectory_ = static_cast<std::size_t>(-1);
  const int root = roots_[directory.root].get();
  FileDescriptor fd(OpenBelowRoot(root, directory.relative));
  if (fd.get() < 0) {
    const int error = errno;
    if ((error == ELOOP || error == ENOTDIR) && LinkOnTheWay(root, directory.relative)) {
      ThrowReplacedByLink(files_[index], directory.path);
    }
    throw FileError::FromErrno(FileOperation::kOpen, files_[index], error);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    throw FileError::FromErrno(FileOperation::kCheck, files_[index], errno);
  }
  return KeepOpen(std::move(fd), st, which, index);
}

std::vector<std::string> CollectTargetFiles(const RunParameters& parameters) {
  TargetWalk walk;
  walk.Collect(parameters);
  return walk.files();
}

int TargetWalk::KeepOpen(FileDescriptor fd, const struct stat& st, std::size_t which,
                         std::size_t index) {
  const Directory& directory = directories_[which];
  if (st.st_dev != directory.device || st.st_ino != directory.inode) {
    throw FileError(
        FileErrorCause::kOther, FileOperation::kOpen, files_[index], 0, Leftover::kNothing,
        "its directory '" + directory.path + "' was replaced by another directory during the run");
  }
  openFd_ = std::move(fd);
  openDirectory_ = which;
  return openFd_.get();
}

}  // namespace mirevo
