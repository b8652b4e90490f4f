#include <gtest/gtest.h>

#include "core/base/Path.h"

namespace mirevo {
namespace {

TEST(PathTest, DisplayPathIsRelativeBelowTheWorkingDirectoryAndAsGivenElsewhere) {
  const struct {
    const char* path;
    const char* workingDirectory;
    const char* shown;
  } kCases[] = {
      {"/w/a.txt", "/w", "a.txt"},
      {"/w/sub/a.txt", "/w/", "sub/a.txt"},
      {"/w/./sub//a.txt", "/w", "sub/a.txt"},
      {"/w/sub/a.txt", "//w/.", "sub/a.txt"},
      // A shared prefix that ends inside a component is no parent.
      {"/wx/a.txt", "/w", "/wx/a.txt"},
      {"/other/a.txt", "/w", "/other/a.txt"},
      {"/a.txt", "/w", "/a.txt"},
      // The working directory itself and what lies above it are shown as they are.
      {"/w", "/w", "/w"},
      {"/w/", "/w", "/w/"},
      {"/", "/w", "/"},
      {"/etc/x", "/", "etc/x"},
      // Nothing to compare with: a relative path, an unknown working directory.
      {"a.txt", "/w", "a.txt"},
      {"/w/a.txt", "", "/w/a.txt"},
      {"/w/\xff name.txt", "/w", "\xff name.txt"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DisplayPath(c.path, c.workingDirectory), c.shown)
        << c.path << " from " << c.workingDirectory;
  }
}

}  // namespace
}  // namespace mirevo
