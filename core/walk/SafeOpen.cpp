#include "core/walk/SafeOpen.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "core/base/FileDescriptor.h"

namespace mirevo {

namespace {

// O_NONBLOCK keeps a FIFO planted under a directory's name from hanging the open.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Set once openat2 turned out to be missing (an old kernel, or a filter that forbids it): a probe
// made once for the process, as the answer cannot change while it runs; every open after it goes
// one step at a time, which is as safe and only slower.
std::atomic<bool> openat2Missing{false};

int OpenStepwise(int rootFd, std::string_view relative) {
  int current = -1;
  std::size_t position = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', position);
    const std::string step(relative.substr(position, slash - position));
    const int next = ::openat(current < 0 ? rootFd : current, step.c_str(), kDirectoryFlags);
    const int error = errno;
    if (current >= 0) ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
    if (slash == std::string_view::npos) return current;
    position = slash + 1;
  }
}

}  // namespace

// A refused open reports a link as ELOOP or as ENOTDIR, depending on the kernel and the way of
// opening; only a look at each step tells which step it was, and what it is.
BrokenStep FindBrokenStep(int rootFd, std::string_view relative) {
  FileDescriptor current;
  std::size_t position = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', position);
    const std::string step(relative.substr(position, slash - position));
    const int at = current.get() < 0 ? rootFd : current.get();
    struct stat st;
    if (::fstatat(at, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    if (S_ISLNK(st.st_mode)) return {end, true};
    if (!S_ISDIR(st.st_mode)) return {end, false};
    if (slash == std::string_view::npos) return {};
    current =
        FileDescriptor(::openat(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0) return {};
    position = slash + 1;
  }
}

int OpenWithoutLinks(std::string_view path, BeneathMode mode) {
  if (path.empty()) path = ".";
  if (mode == BeneathMode::kAuto && !openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string copy(path);
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, copy.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      openat2Missing.store(true, std::memory_order_relaxed);
    } else if (errno != ENAMETOOLONG && errno != EAGAIN) {
      return -1;
    }
  }
  int current = ::open(path.front() == '/' ? "/" : ".", kDirectoryFlags);
  std::size_t position = 0;
  while (current >= 0 && position < path.size()) {
    std::size_t slash = path.find('/', position);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string step(path.substr(position, slash - position));
    position = slash + 1;
    if (step.empty()) continue;
    const int next = ::openat(current, step.c_str(), kDirectoryFlags);
    const int error = errno;
    ::close(current);
    errno = error;
    current = next;
  }
  return current;
}

int OpenBeneath(int rootFd, std::string_view relative, BeneathMode mode) {
  if (mode == BeneathMode::kAuto && !openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      openat2Missing.store(true, std::memory_order_relaxed);
    } else if (errno != ENAMETOOLONG && errno != EAGAIN && errno != EXDEV) {
      // A path longer than the system's limit still goes one step at a time; EAGAIN and EXDEV
      // are the kernel asking for a retry or refusing a crossing that a step may make.
      return -1;
    }
  }
  return OpenStepwise(rootFd, relative);
}

FileDescriptor OpenFromRoot(const std::string& path) {
  FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0 || path == "/") return root;
  return FileDescriptor(OpenBeneath(root.get(), std::string_view(path).substr(1)));
}

}  // namespace mirevo
