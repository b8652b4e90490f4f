/*
 * Gives a test a directory of its own under the system's temporary path and moves bytes in and out
 * of it. Writing joins a relative name to the root, creates the parents, then writes the file.
 * Read and write failures are recorded as test failures without stopping the caller.
 */
#include "tests/support/TempTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mirevo::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "mirevo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Give back write and search rights a test took away, so the tree can be removed.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the increment opens this directory, so the walk can descend into it.
    // Links are left out because the change would reach their target, perhaps outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

// Plain joining keeps even "/a" below the root, where a filesystem path join would drop the root.
std::string TempTree::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string TempTree::Write(const std::string& relative, const std::string& content) const {
  std::string full = *this / relative;
  fs::create_directories(fs::path(full).parent_path());
  WriteFile(full, content);
  return full;
}

std::string TempTree::MakeDir(const std::string& relative) const {
  std::string full = *this / relative;
  fs::create_directories(full);
  return full;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A dangling symbolic link counts as existing, since lstat does not follow it.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ScopedCwd::ScopedCwd(const std::string& directory) : previous_(fs::current_path().string()) {
  fs::current_path(directory);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  // The error code overload keeps a vanished directory from throwing out of the destructor.
  fs::current_path(previous_, ignored);
}

}  // namespace mirevo::testing
