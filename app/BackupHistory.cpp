#include "app/BackupHistory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "core/backup/Manifest.h"
#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"

namespace mirevo {

namespace {

constexpr char kRunNameExample[] = "20240101-120000-00";
// In a run directory undone from the desktop with files left alone.
constexpr char kUndoneMark[] = "undone";

// "YYYYMMDD-HHMMSS-NN": digits and two dashes where the example has them.
bool IsRunName(const std::string& name) {
  constexpr std::size_t kLength = sizeof kRunNameExample - 1;
  if (name.size() != kLength) return false;
  for (std::size_t i = 0; i < kLength; ++i) {
    const bool dash = kRunNameExample[i] == '-';
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

bool IsDigits(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void Unusable(const std::string& path, const char* why) {
  throw FileError(FileErrorCause::kAccessDenied, FileOperation::kCheck, path, 0, Leftover::kNothing,
                  why);
}

// Makes `path` with mode 0700 where it is missing; where it exists it must be a directory.
void MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
  throw FileError::FromErrno(FileOperation::kCheck, path, errno);
}

// `path` made where missing, then checked: a real directory of this user, private.
void MakePrivateDirectory(const std::string& path) {
  MakeDirectory(path);
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) Unusable(path, "it is a symbolic link or no directory");
    throw FileError::FromErrno(FileOperation::kCheck, path, errno);
  }
  if (::fstat(fd.get(), &st) != 0) throw FileError::FromErrno(FileOperation::kCheck, path, errno);
  if (st.st_uid != ::geteuid()) Unusable(path, "it belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    throw FileError::FromErrno(FileOperation::kCheck, path, errno);
  }
}

// Each directory on the way to `path` made where it is missing, as the base directory
// conventions ask: private.
void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    MakeDirectory(path.substr(0, slash));
  }
}

// The names in the open directory `fd`, read from its start; false when they cannot all be read.
bool Names(int fd, std::vector<std::string>& names) {
  names.clear();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  // The copy shares the position of `fd`, which an earlier listing left at the end.
  ::rewinddir(dir);
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

// Removes one run directory as PruneRunBackups says; `allowEntries` false: only one whose
// manifest lists nothing.
void RemoveRun(int rootFd, const std::string& root, const std::string& name, bool allowEntries) {
  const FileDescriptor dir(
      ::openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  // A run or an undo holds its manifest locked. O_NONBLOCK: a FIFO in its place must not hold the
  // open until someone writes.
  const FileDescriptor manifest(
      ::openat(dir.get(), kManifestName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (manifest.get() < 0 || ::flock(manifest.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::vector<ManifestEntry> entries;
  try {
    entries = ReadManifest(dir.get(), manifest.get(), JoinPath(root, name));
  } catch (const FileError&) {
    return;
  }
  if (!entries.empty() && !allowEntries) return;
  // A directory that holds anything the manifest does not describe (a file it does not list, a
  // listed name that is now a link or a directory) is left whole: removing only part of it would
  // leave a manifest that lists backups that are gone.
  std::set<std::string> listed;
  for (const ManifestEntry& entry : entries) {
    if (IsDigits(entry.backupName)) listed.insert(entry.backupName);
  }
  std::vector<std::string> names;
  if (!Names(dir.get(), names)) return;
  for (const std::string& name : names) {
    if (name == "." || name == ".." || name == kManifestName || name == kUndoneMark) continue;
    struct stat kept;
    if (listed.count(name) == 0 ||
        ::fstatat(dir.get(), name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(kept.st_mode)) {
      return;
    }
  }
  for (const std::string& name : names) {
    if (listed.count(name) != 0 && ::unlinkat(dir.get(), name.c_str(), 0) != 0) return;
  }
  ::unlinkat(dir.get(), kUndoneMark, 0);
  ::unlinkat(dir.get(), kManifestName, 0);
  ::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
}

// The directory that holds the run directory `path`, opened without following a link, with its
// path in `root` and the run's name in `name`; invalid where `path` has no name this program
// gives a run, or its directory cannot be opened.
FileDescriptor OpenRunParent(const std::string& path, std::string& root, std::string& name) {
  const PathParts parts = SplitLastComponent(path);
  root = std::string(parts.directory);
  name = std::string(parts.name);
  if (!IsRunName(name)) return FileDescriptor();
  return FileDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool MarkedUndone(const std::string& path) {
  struct stat st;
  return ::lstat(JoinPath(path, kUndoneMark).c_str(), &st) == 0;
}

}  // namespace

std::string BackupHistoryRoot() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeDir = home != nullptr ? home : "";
    if (homeDir.empty() || homeDir[0] != '/') {
      const passwd* user = ::getpwuid(::geteuid());
      homeDir = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }
    if (homeDir.empty() || homeDir[0] != '/') return {};
    state = JoinPath(JoinPath(homeDir, ".local"), "state");
  }
  while (state.size() > 1 && state.back() == '/') state.pop_back();
  return JoinPath(JoinPath(state, "mirevo"), "backups");
}

std::string NewRunBackupPath(const std::string& root) {
  const std::string program(SplitLastComponent(root).directory);
  MakeParents(program);
  MakePrivateDirectory(program);
  MakePrivateDirectory(root);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 0; n < 100; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "%s-%02d", stamp, n);
    std::string path = JoinPath(root, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
  throw FileError(FileErrorCause::kSharingViolation, FileOperation::kCheck, root, EEXIST,
                  Leftover::kNothing, "a hundred runs started in this second");
}

std::vector<std::string> RunBackupNames(const std::string& root) {
  const FileDescriptor rootFd(
      ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rootFd.get() < 0) return {};
  std::vector<std::string> names;
  // Pruning by a partial list could take a run that is among the newest.
  if (!Names(rootFd.get(), names)) return {};
  std::vector<std::string> runs;
  for (const std::string& name : names) {
    struct stat st;
    if (IsRunName(name) && ::fstatat(rootFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      runs.push_back(name);
    }
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

std::string LatestRunBackup(const std::string& root) {
  const std::vector<std::string> runs = RunBackupNames(root);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    std::string path = JoinPath(root, *run);
    if (MarkedUndone(path)) continue;
    try {
      if (!ReadManifest(path).empty()) return path;
    } catch (const FileError&) {
      // Not one to undo from the desktop: --undo names its problem.
    }
  }
  return {};
}

RunBackupInfo DescribeRunBackup(const std::string& path) {
  RunBackupInfo info;
  const std::string name(SplitLastComponent(path).name);
  if (IsRunName(name)) {
    std::tm utc{};
    utc.tm_year = std::stoi(name.substr(0, 4)) - 1900;
    utc.tm_mon = std::stoi(name.substr(4, 2)) - 1;
    utc.tm_mday = std::stoi(name.substr(6, 2));
    utc.tm_hour = std::stoi(name.substr(9, 2));
    utc.tm_min = std::stoi(name.substr(11, 2));
    utc.tm_sec = std::stoi(name.substr(13, 2));
    info.started = ::timegm(&utc);
  }
  std::vector<ManifestEntry> entries;
  try {
    entries = ReadManifest(path);
  } catch (const FileError&) {
    return info;
  }
  info.files = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string parent(SplitLastComponent(entries[i].path).directory);
    if (i == 0) {
      info.directory = parent;
      continue;
    }
    // The common directory: cut at a "/" until it holds this one too.
    while (!(parent == info.directory ||
             (parent.compare(0, info.directory.size(), info.directory) == 0 &&
              (info.directory == "/" || parent[info.directory.size()] == '/')))) {
      const std::size_t slash = info.directory.rfind('/');
      info.directory =
          slash == 0 || slash == std::string::npos ? "/" : info.directory.substr(0, slash);
    }
  }
  return info;
}

std::uint64_t RunBackupBytes(const std::string& root) {
  std::uint64_t bytes = 0;
  const FileDescriptor rootFd(
      ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rootFd.get() < 0) return 0;
  for (const std::string& run : RunBackupNames(root)) {
    const FileDescriptor dir(
        ::openat(rootFd.get(), run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (dir.get() < 0 || !Names(dir.get(), names)) continue;
    for (const std::string& name : names) {
      struct stat st;
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        bytes += static_cast<std::uint64_t>(st.st_size);
      }
    }
  }
  return bytes;
}

void SettleUndoneRun(const std::string& path, bool everyFileBack) {
  std::string root, name;
  const FileDescriptor rootFd = OpenRunParent(path, root, name);
  if (rootFd.get() < 0) return;
  if (everyFileBack) {
    RemoveRun(rootFd.get(), root, name, true);
    return;
  }
  const FileDescriptor dir(
      ::openat(rootFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return;
  const FileDescriptor mark(
      ::openat(dir.get(), kUndoneMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void RemoveRunBackupIfEmpty(const std::string& path) {
  std::string root, name;
  const FileDescriptor rootFd = OpenRunParent(path, root, name);
  if (rootFd.get() >= 0) RemoveRun(rootFd.get(), root, name, false);
}

void PruneRunBackups(const std::string& root, std::size_t keep) {
  const std::vector<std::string> runs = RunBackupNames(root);
  if (runs.size() <= keep) return;
  const FileDescriptor rootFd(
      ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (rootFd.get() < 0) return;
  for (std::size_t i = 0; i + keep < runs.size(); ++i) RemoveRun(rootFd.get(), root, runs[i], true);
}

}  // namespace mirevo
