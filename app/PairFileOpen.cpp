/*
 * Decides whether a name can serve as a pair file, and opens it. FileExists only probes, while
 * OpenPairFile hands over a descriptor to read from; both treat a regular file as unusable when
 * its lock cannot be had at once.
 */
#include "app/PairFileOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirevo {

namespace {

bool IsPipeLike(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode); }

}  // namespace

bool FileExists(const std::string& name) {
  if (name == "-") return true;
  if (name.empty()) return false;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (IsPipeLike(st.st_mode)) return ::access(name.c_str(), R_OK) == 0;
  // The lock is taken on a descriptor local to this call, so the probe keeps no hold on the file.
  const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return file.get() >= 0 && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

FileDescriptor OpenPairFile(const std::string& name) {
  if (name.empty()) return FileDescriptor();
  // A duplicate, so that the caller's descriptor is separate from standard input itself.
  if (name == "-") return FileDescriptor(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FileDescriptor();
  // Opened with O_NONBLOCK, a named pipe without a writer would open at once and read as empty.
  const int nonBlocking = S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK;
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | nonBlocking));
  // Looked at again through the descriptor, since the name may have come to mean another file
  // after the first stat.
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return FileDescriptor();
  }
  if (IsPipeLike(st.st_mode)) {
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return FileDescriptor();
    return file;
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return FileDescriptor();
  ::flock(file.get(), LOCK_UN);
  return file;
}

}  // namespace mirevo
