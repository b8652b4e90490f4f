// The system calls by which a file's new content is written, checked and put in place, behind
// one interface, so that a test can make any one of them fail. Each member does what the call of
// the same name does and returns what it returns, with errno set the same way.
#pragma once

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace mirevo {

class CommitCalls {
 public:
  virtual ~CommitCalls();

  virtual int Open(const char* path, int flags, mode_t mode) const;
  virtual int OpenAt(int directory, const char* path, int flags, mode_t mode) const;
  virtual int Fstat(int fd, struct stat* state) const;
  virtual int FstatAt(int directory, const char* path, struct stat* state, int flags) const;
  virtual int Flock(int fd, int operation) const;
  virtual ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) const;
  virtual ssize_t Write(int fd, const void* data, std::size_t size) const;
  virtual ssize_t CopyFileRange(int from, loff_t* fromOffset, int to, std::size_t size) const;
  virtual ssize_t Sendfile(int to, int from, off_t* fromOffset, std::size_t size) const;
  virtual int Ftruncate(int fd, off_t length) const;
  virtual int Close(int fd) const;
  virtual int RenameAt(int fromDirectory, const char* from, int toDirectory, const char* to) const;
  virtual int RenameAt2(int fromDirectory, const char* from, int toDirectory, const char* to,
                        unsigned flags) const;
  virtual int LinkAt(int fromDirectory, const char* from, int toDirectory, const char* to,
                     int flags) const;
  virtual int UnlinkAt(int directory, const char* path, int flags) const;
  virtual int Fchmod(int fd, mode_t mode) const;
  virtual int Fchown(int fd, uid_t owner, gid_t group) const;
  virtual int AclSetFd(int fd, acl_t acl) const;
  virtual int Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                        int flags) const;
  virtual int Fremovexattr(int fd, const char* name) const;
};

// The calls themselves. It holds no state, so every thread may use it at once.
const CommitCalls& RealCommitCalls();

// `calls` where it is set, otherwise the real calls.
inline const CommitCalls& CallsOrReal(const CommitCalls* calls) {
  return calls != nullptr ? *calls : RealCommitCalls();
}

}  // namespace mirevo
