#include "core/walk/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirevo {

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
  entries.device = self.st_dev;
  entries.inode = self.st_ino;
  // Read from the descriptor itself: a duplicate and a stream would take the process's descriptor
  // table lock three more times, which threads listing at once wait on.
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(directory, buffer, sizeof buffer);
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
}

}  // namespace mirevo
