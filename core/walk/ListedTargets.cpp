// The targets of --files-from: each listed name looked at where it is, through no link, and its
// directory reopened by path when its turn comes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/walk/NamePatterns.h"
#include "core/walk/NeverTargets.h"
#include "core/walk/SafeOpen.h"
#include "core/walk/TargetWalk.h"

namespace mirevo {

namespace {

// Why the directory part `directory` of a listed name cannot be opened without a link, after
// OpenWithoutLinks failed with `error`: the first step that is a link or no directory, by name.
std::string ListedDirectoryProblem(const std::string& directory, int error) {
  FileDescriptor current(
      ::open(directory.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t position = 0;
  while (current.get() >= 0 && position < directory.size()) {
    std::size_t slash = directory.find('/', position);
    if (slash == std::string::npos) slash = directory.size();
    const std::string step = directory.substr(position, slash - position);
    const std::string shown = directory.substr(0, slash);
    position = slash + 1;
    if (step.empty()) continue;
    struct stat st;
    if (::fstatat(current.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      return "'" + shown +
             "' on its way is a symbolic link, and listed names are followed through no link";
    }
    if (!S_ISDIR(st.st_mode)) return "'" + shown + "' on its way is not a directory";
    current = FileDescriptor(
        ::openat(current.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (error == ENOENT) return "no such file";
  return FileError::FromErrno(FileOperation::kOpen, directory, error).Reason();
}

}  // namespace

// Each listed name is looked at where it is, through no link, with the checks a listed directory's
// entries get: a regular file, not the pair file, not mirevo's own. Its directory is kept by path
// and identity, to be reopened and compared when its turn comes.
void TargetWalk::CollectListed(const RunParameters& parameters,
                               const std::vector<RunParameters::FileIdentity>& pairFiles) {
  listed_ = true;
  NamePatterns patterns(parameters.targetPattern, parameters.includePatterns);
  std::map<std::string, std::size_t> directoryByPath;  // directory part -> index, or npos
  std::set<std::tuple<dev_t, ino_t, std::string>> taken;
  // Every name is known by its absolute path from here on, as a walk's are; the steps of one that
  // is taken are real directories, so folding ".." by name keeps the file it names.
  std::string workingDir;
  try {
    workingDir = CurrentDirectory();
  } catch (const FileError&) {
    // Then the names stay as listed.
  }
  const auto absolute = [&](const std::string& path) {
    return workingDir.empty() ? path : AbsolutePath(path, workingDir);
  };
  const auto refuse = [&](const std::string& path, std::string reason) {
    report_.refused.push_back({absolute(path), std::move(reason)});
  };
  for (const std::string& path : parameters.listedFiles) {
    const PathParts parts = SplitLastComponent(path);
    const std::string name(parts.name);
    bool excluded = false;
    for (std::size_t position = 0; position <= path.size() && !excluded;) {
      std::size_t slash = path.find('/', position);
      if (slash == std::string::npos) slash = path.size();
      const std::string_view step = std::string_view(path).substr(position, slash - position);
      excluded = !step.empty() && step != "." && step != ".." &&
                 MatchesAny(parameters.excludePatterns, step);
      position = slash + 1;
    }
    if (excluded || !patterns.Take(name)) continue;
    if (name.empty() || name == "." || name == "..") {
      refuse(path, "it is a directory");
      continue;
    }
    const std::string directoryPath(parts.directory);  // "." for a bare name
    auto known = directoryByPath.find(directoryPath);
    if (known == directoryByPath.end()) {
      FileDescriptor fd(OpenWithoutLinks(directoryPath));
      struct stat st;
      if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        refuse(path, ListedDirectoryProblem(directoryPath, errno));
        directoryByPath.emplace(directoryPath, static_cast<std::size_t>(-1));
        continue;
      }
      known = directoryByPath.emplace(directoryPath, directories_.size()).first;
      directories_.push_back(
          {directoryPath, {}, directories_.size(), 0, st.st_dev, st.st_ino, std::move(fd)});
    }
    if (known->second == static_cast<std::size_t>(-1)) {
      refuse(path, ListedDirectoryProblem(directoryPath, ENOENT));
      continue;
    }
    const Directory& directory = directories_[known->second];
    struct stat st;
    if (::fstatat(directory.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      refuse(path, errno == ENOENT
                       ? std::string("no such file")
                       : FileError::FromErrno(FileOperation::kCheck, path, errno).Reason());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      refuse(path, "it is a symbolic link, which mirevo neither follows nor rewrites");
    } else if (S_ISDIR(st.st_mode)) {
      refuse(path, "it is a directory");
    } else if (!S_ISREG(st.st_mode)) {
      refuse(path, "it is not a regular file");
    } else if (IsLeftoverName(name)) {
      refuse(path, "it is mirevo's own temporary file");
    } else if (IsIdentity(pairFiles, st)) {
      if (report_.pairFileLeftOut.empty()) report_.pairFileLeftOut = absolute(path);
    } else if (taken.emplace(directory.device, directory.inode, name).second) {
      files_.push_back(absolute(path));
      fileDirectory_.push_back(known->second);
    }
  }
  // The listing's descriptors are not kept: a listed directory is reopened by its path when its
  // files' turn comes, and compared with what was seen here.
  for (Directory& directory : directories_) directory.fd = FileDescriptor();
  report_.unmatchedPatterns = patterns.Unmatched();
}

int TargetWalk::ListedDirectoryFd(std::size_t index) {
  const std::size_t which = fileDirectory_.at(index);
  if (which == openDirectory_) return openFd_.get();
  const Directory& directory = directories_[which];
  openFd_ = FileDescriptor();
  openDirectory_ = static_cast<std::size_t>(-1);
  FileDescriptor fd(OpenWithoutLinks(directory.path));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    const int error = errno;
    throw FileError(error == ELOOP ? FileErrorCause::kNotRegularFile : CauseFromErrno(error),
                    FileOperation::kOpen, files_[index], error, Leftover::kNothing,
                    "its directory cannot be reached without a link now: " +
                        ListedDirectoryProblem(directory.path, error));
  }
  return KeepOpen(std::move(fd), st, which, index);
}

}  // namespace mirevo
