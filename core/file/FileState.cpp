/*
 * Answers each question with read-only system calls or the kernel's lock table, and turns a failed
 * query into a fixed answer: no capability, no flags, an unrestricted mount, no mount point, but a
 * lock held by another.
 */
#include "core/file/FileState.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace mirevo {

bool HasCapability(unsigned capability) {
  // Pid 0 asks about the calling thread. This version spreads the set over 32-bit words:
  // capability 2 is word 0, mask 4.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return ::syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

int InodeFlags(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

MountState MountOf(int fd) {
  struct statvfs st;
  if (::fstatvfs(fd, &st) != 0) return {};
  // Some file systems make inodes as they go and count none.
  return {(st.f_flag & ST_RDONLY) != 0, st.f_files != 0 && st.f_favail == 0};
}

bool IsMountPoint(int fd) {
  // The mask tells whether the attribute is reported at all; where it is not, the answer is false.
  struct statx st;
  return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &st) == 0 &&
         (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

LockHolder FlockHolder(const struct stat& st) {
  std::FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) return LockHolder::kAnother;
  const long self = ::getpid();
  // Some file systems list a device number of their own there, not the one stat gives.
  LockHolder exact = LockHolder::kNobody;
  // Used only when no line matches the device too; once it is kAnother, a later line of this
  // process cannot lower it.
  LockHolder byInode = LockHolder::kNobody;
  char line[256];
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:56789 0 EOF"; a waiter's line has "->" for a kind.
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char kind[16];
    long pid = 0;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    unsigned long long inode = 0;
    // The device numbers are hexadecimal, so fd:01 gives 253 and 1. A waiter's line stops at the
    // pid with one field read.
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &deviceMajor,
                    &deviceMinor, &inode) != 5 ||
        std::strcmp(kind, "FLOCK") != 0 || inode != st.st_ino) {
      continue;
    }
    const LockHolder holder = pid == self ? LockHolder::kThisProcess : LockHolder::kAnother;
    if (deviceMajor == major(st.st_dev) && deviceMinor == minor(st.st_dev)) {
      exact = holder;
    } else if (byInode != LockHolder::kAnother) {
      byInode = holder;
    }
  }
  std::fclose(table);
  return exact != LockHolder::kNobody ? exact : byInode;
}

}  // namespace mirevo
