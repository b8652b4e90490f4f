#include "core/walk/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirevo {

namespace {

struct DirCloser {
  DIR* dir;
  ~DirCloser() { closedir(dir); }
};

}  // namespace

bool ListDirectory(const std::string& directory, DirectoryEntries& entries) {
  entries = DirectoryEntries{};
  // O_NONBLOCK keeps a FIFO planted under a directory's name from hanging the open.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ListDirectory(fd, entries);
  close(fd);
  return true;
}

int ListDirectory(int directory, DirectoryEntries& entries) {
  entries = DirectoryEntries{};
  struct stat self;
  if (fstat(directory, &self) != 0) return errno;
  // The stream takes a descriptor of its own, closed with it.
  const int streamFd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (streamFd < 0) return errno;
  DIR* dir = fdopendir(streamFd);
  if (dir == nullptr) {
    const int error = errno;
    close(streamFd);
    return error;
  }
  DirCloser closer{dir};
  entries.device = self.st_dev;
  entries.inode = self.st_ino;

  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) return errno;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      entries.files.emplace_back(name);
      entries.fileInodes.push_back(entry->d_ino);
    } else if (type == DT_DIR) {
      entries.directories.emplace_back(name);
    }
  }
}

}  // namespace mirevo
