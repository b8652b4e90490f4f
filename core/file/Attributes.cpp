// The target's attributes given to the new content, and taken back where it stays behind.
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/Rewrite.h"
#include "core/file/RewriteCommon.h"

namespace mirevo {

namespace {

// The names of the file's extended attributes, each ended by a NUL; empty where it has none or
// they cannot be listed.
std::vector<char> AttributeNames(int fd) {
  std::vector<char> names(1024);
  ssize_t size;
  while ((size = ::flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(names.size() * 4);
  }
  names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return names;
}

}  // namespace

// The target's permission bits, owner and group (set-ID bits dropped), then its access list and
// user attributes; the list must come after the mode, which would otherwise reset its mask.
void Rewrite::ApplyAttributes(int fd) {
  const struct stat& target = targetState_;
  if ((tempState_.st_uid != target.st_uid || tempState_.st_gid != target.st_gid) &&
      calls_.Fchown(fd, target.st_uid, target.st_gid) != 0) {
    // Only root may give a file away, but any member of the group may keep the group.
    if (errno != EPERM ||
        (calls_.Fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 && errno != EPERM)) {
      throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
    }
  }
  if (calls_.Fchmod(fd, target.st_mode & 0777) != 0) {
    throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
  }
  const std::vector<char> names = AttributeNames(target_.get());
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    if (std::strcmp(name, kAccessAcl) == 0) {
      acl_t acl = ::acl_get_fd(target_.get());
      if (acl == nullptr) throw FileError::FromErrno(FileOperation::kReplace, path_, errno);
      const int set = calls_.AclSetFd(fd, acl);
      const int setError = errno;
      ::acl_free(acl);
      if (set != 0) {
        throw FileError(CauseFromErrno(setError), FileOperation::kReplace, path_, setError,
                        Leftover::kNothing,
                        std::string("its access list cannot be kept: ") + std::strerror(setError));
      }
    } else if (std::strncmp(name, "user.", 5) == 0) {
      ssize_t length = ::fgetxattr(target_.get(), name, nullptr, 0);
      if (length >= 0) {
        value.resize(static_cast<std::size_t>(length));
        length = ::fgetxattr(target_.get(), name, value.data(), value.size());
      }
      if (length < 0 ||
          calls_.Fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0) {
        const int attributeError = errno;
        throw FileError(CauseFromErrno(attributeError), FileOperation::kReplace, path_,
                        attributeError, Leftover::kNothing,
                        std::string("its attribute ") + name +
                            " cannot be kept: " + std::strerror(attributeError));
      }
    }
  }
}

// Takes back what the target's attributes gave the file written, so what is left under the
// temporary name is private and the user's own, as a leftover must be.
void Rewrite::MakePrivate(int fd) {
  calls_.Fremovexattr(fd, kAccessAcl);
  calls_.Fchmod(fd, 0600);
  const std::vector<char> names = AttributeNames(fd);
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    if (std::strncmp(name, "user.", 5) == 0) calls_.Fremovexattr(fd, name);
  }
  struct stat st;
  if (calls_.Fstat(fd, &st) == 0 &&
      (st.st_uid != tempState_.st_uid || st.st_gid != tempState_.st_gid) &&
      calls_.Fchown(fd, tempState_.st_uid, tempState_.st_gid) != 0) {
    // Left with another owner, it is refused by the next run with a message that says so.
    return;
  }
}

}  // namespace mirevo
