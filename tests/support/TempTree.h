// A scratch directory for one test, removed with everything in it when the test ends, and small
// helpers to lay out and read back files as bytes.
#pragma once

#include <string>

namespace mirevo::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  // `relative` joined to the tree's path.
  std::string operator/(const std::string& relative) const;
  // Writes `content` to `relative`, creating parent directories; returns the full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string MakeDir(const std::string& relative) const;

 private:
  std::string path_;
};

// The whole content of the file at `path`; fails the test (and returns "") if it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool PathExists(const std::string& path);

// Changes the working directory for the lifetime of the object (tests only; mirevo never does).
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& directory);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string previous_;
};

}  // namespace mirevo::testing
