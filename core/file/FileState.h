// What the system tells of an open file or directory without anything being changed, for the
// checks before a replacement: its flags, its mount, and who holds its lock.
#pragma once

#include <sys/stat.h>

namespace mirevo {

// Whether the process has `capability` (CAP_...) in its effective set.
bool HasCapability(unsigned capability);

// The open file's flags (FS_IMMUTABLE_FL, FS_APPEND_FL, as chattr sets them); none where its file
// system keeps none.
int InodeFlags(int fd);

// What the mount that holds the open file allows: whether it is read-only (the file system or a
// bind mount), and whether its file system has no inode left for a new file (where it counts them).
struct MountState {
  bool readOnly = false;
  bool noFreeInodes = false;
};
MountState MountOf(int fd);

// Whether another file is mounted on the open one: no rename replaces a mount point.
bool IsMountPoint(int fd);

enum class LockHolder { kNobody, kThisProcess, kAnother };

// Who holds the flock of the file `st`, as the kernel's table of locks says (kAnother where the
// table cannot be read). To flock, a lock that this process holds through another name of the same
// file looks like another program's.
LockHolder FlockHolder(const struct stat& st);

}  // namespace mirevo
