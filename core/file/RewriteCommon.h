// What the parts of one file's rewrite (the transaction, the temporary file, the commit, the
// attributes) share: the user it runs as, fresh names beside the target, and how a refusal is
// thrown. Only their own sources include it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/FileError.h"
#include "core/base/Path.h"

namespace mirevo {

// The extended attribute that holds a file's access list.
inline constexpr char kAccessAcl[] = "system.posix_acl_access";

// The process's effective user; asked once, as it never changes.
inline uid_t EffectiveUser() {
  static const uid_t user = ::geteuid();
  return user;
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A refusal of the rewrite, which changed nothing.
[[noreturn]] inline void Refuse(FileErrorCause cause, FileOperation operation,
                                const std::string& path, int systemError, std::string detail) {
  throw FileError(cause, operation, path, systemError, Leftover::kNothing, std::move(detail));
}

// A fresh name for a file beside the target, as reached from the target's directory descriptor:
// ".mirevo-new-" and six random letters, in the target's directory.
inline std::string SiblingName(std::string_view targetName, bool fromCwd) {
  static thread_local std::minstd_rand random(std::random_device{}());
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".mirevo-new-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  if (!fromCwd) return name;
  return JoinPath(std::string(SplitLastComponent(targetName).directory), name);
}

// Calls `place` with fresh names beside the target until it succeeds, or fails for another reason
// than the name being taken. Returns the name it succeeded with, or an empty one with errno set.
template <class Place>
std::string UnderFreshName(std::string_view targetName, bool fromCwd, Place&& place) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = SiblingName(targetName, fromCwd);
    if (place(name.c_str())) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace mirevo
