/*
 * Passes file operations straight to the system or library function of the same name and hands
 * back its result with errno as it was set. Nothing here retries or throws: ReadBlocks, WriteAll
 * and CopyBytes deal with EINTR and short counts in their own loops. Because the members are
 * virtual, a derived class can replace a single call while the rest still reach the kernel.
 */
#include "core/base/CommitCalls.h"

#include <stdio.h>  // renameat, renameat2
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace mirevo {

CommitCalls::~CommitCalls() = default;

int CommitCalls::Open(const char* path, int flags, mode_t mode) const {
  return ::open(path, flags, mode);
}
int CommitCalls::OpenAt(int directory, const char* path, int flags, mode_t mode) const {
  return ::openat(directory, path, flags, mode);
}
int CommitCalls::Fstat(int fd, struct stat* state) const { return ::fstat(fd, state); }
int CommitCalls::FstatAt(int directory, const char* path, struct stat* state, int flags) const {
  return ::fstatat(directory, path, state, flags);
}
int CommitCalls::Flock(int fd, int operation) const { return ::flock(fd, operation); }
ssize_t CommitCalls::Pread(int fd, void* buffer, std::size_t size, off_t offset) const {
  return ::pread(fd, buffer, size, offset);
}
ssize_t CommitCalls::Write(int fd, const void* data, std::size_t size) const {
  return ::write(fd, data, size);
}
// The null output offset makes the kernel write at `to`'s file position and advance it, while the
// input position is taken from and updated through `fromOffset`. CopyBytes relies on this to
// switch to Sendfile or Write midway and carry on where the last copy ended.
ssize_t CommitCalls::CopyFileRange(int from, loff_t* fromOffset, int to, std::size_t size) const {
  return ::copy_file_range(from, fromOffset, to, nullptr, size, 0);
}
// The destination comes first, as in sendfile itself and the reverse of CopyFileRange; both are
// ints, so a swap would compile.
ssize_t CommitCalls::Sendfile(int to, int from, off_t* fromOffset, std::size_t size) const {
  return ::sendfile(to, from, fromOffset, size);
}
int CommitCalls::Ftruncate(int fd, off_t length) const { return ::ftruncate(fd, length); }
int CommitCalls::Close(int fd) const { return ::close(fd); }
int CommitCalls::RenameAt(int fromDirectory, const char* from, int toDirectory,
                          const char* to) const {
  return ::renameat(fromDirectory, from, toDirectory, to);
}
int CommitCalls::RenameAt2(int fromDirectory, const char* from, int toDirectory, const char* to,
                           unsigned flags) const {
  return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}
int CommitCalls::LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to,
                        int flags) const {
  return ::linkat(fromDirectory, from, toDirectory, to, flags);
}
int CommitCalls::UnlinkAt(int directory, const char* path, int flags) const {
  return ::unlinkat(directory, path, flags);
}
int CommitCalls::Fchmod(int fd, mode_t mode) const { return ::fchmod(fd, mode); }
int CommitCalls::Fchown(int fd, uid_t owner, gid_t group) const {
  return ::fchown(fd, owner, group);
}
int CommitCalls::AclSetFd(int fd, acl_t acl) const { return ::acl_set_fd(fd, acl); }
int CommitCalls::Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                           int flags) const {
  return ::fsetxattr(fd, name, value, size, flags);
}
int CommitCalls::Fremovexattr(int fd, const char* name) const { return ::fremovexattr(fd, name); }

// The local static is built on the first call, once even with several threads, so it is ready for
// callers that run during static initialisation.
const CommitCalls& RealCommitCalls() {
  static const CommitCalls real;
  return real;
}

}  // namespace mirevo
