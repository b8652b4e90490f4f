#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/file/ReplaceInFile.h"
#include "core/walk/TargetWalk.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ScopedCwd;
using testing::TempTree;

TEST(OpenBeneathTest, NoStepMayBeALinkInEitherMode) {
  TempTree tree;
  tree.Write("t/a/b/f.txt", "");
  tree.MakeDir("elsewhere/b");
  ASSERT_EQ(symlink((tree / "t/a").c_str(), (tree / "t/to-a").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (tree / "t/a/out").c_str()), 0);
  ASSERT_EQ(symlink("b", (tree / "t/a/rel").c_str()), 0);
  const FileDescriptor root(open((tree / "t").c_str(), O_RDONLY | O_DIRECTORY));
  struct Case {
    const char* relative;
    bool opens;
  };
  const Case cases[] = {
      {"a", true},       {"a/b", true},        {"to-a", false},
      {"to-a/b", false}, {"a/out", false},     {"a/out/b", false},
      {"a/rel", false},  {"a/b/f.txt", false}, {"a/missing", false},
  };
  for (const BeneathMode mode : {BeneathMode::kAuto, BeneathMode::kStepwise}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (mode == BeneathMode::kAuto ? " auto" : " stepwise"));
      const FileDescriptor fd(OpenBeneath(root.get(), c.relative, mode));
      EXPECT_EQ(fd.get() >= 0, c.opens);
    }
  }
}

TEST(OpenBeneathTest, AGoneStepAndAFileKeepTheirErrors) {
  // The walk passes over a directory that vanished or became a file: it must tell them from a link.
  TempTree tree;
  tree.Write("t/plain", "");
  const FileDescriptor root(open((tree / "t").c_str(), O_RDONLY | O_DIRECTORY));
  for (const BeneathMode mode : {BeneathMode::kAuto, BeneathMode::kStepwise}) {
    EXPECT_LT(OpenBeneath(root.get(), "plain", mode), 0);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_LT(OpenBeneath(root.get(), "gone/deeper", mode), 0);
    EXPECT_EQ(errno, ENOENT);
  }
}

class TargetWalkTest : public ::testing::Test {
 protected:
  TempTree tree;
  ScopedCwd cwd{tree.path()};
  std::string root = tree.MakeDir("t");

  RunParameters Params(const std::string& pattern) const {
    RunParameters p;
    p.targetDir = root;
    p.targetPattern = pattern;
    p.recurse = true;
    return p;
  }
  std::vector<std::string> Relative(const std::vector<std::string>& files) const {
    std::vector<std::string> relative;
    relative.reserve(files.size());
    for (const std::string& path : files) relative.push_back(path.substr(root.size() + 1));
    return relative;
  }
};

TEST_F(TargetWalkTest, LeftoversAndThePairFileAreNeverTargets) {
  tree.Write(std::string("t/") + kTempFileName, "left over");
  tree.Write("t/sub/.mirevo-new-Xy12Z9", "left by a kill");
  tree.Write("t/sub/keep.txt", "");
  const std::string pairs = tree.Write("t/pairs.txt", "a b\n");
  // The pair file under a second name is the same file.
  ASSERT_EQ(link(pairs.c_str(), (root + "/sub/also-pairs").c_str()), 0);
  RunParameters p = Params("*");
  p.pairFile = "t/pairs.txt";  // relative to the working directory, found by identity
  const TargetWalk walk(p);
  EXPECT_EQ(Relative(walk.files()), std::vector<std::string>{"sub/keep.txt"});
  EXPECT_EQ(walk.report().pairFileLeftOut, pairs);
}

// With every directory's listing descriptor kept, with only the first two kept, and with none
// kept (each opened again).
class DirectorySwapTest : public TargetWalkTest,
                          public ::testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(KeptOpen, DirectorySwapTest, ::testing::Values(64, 2, 0));

TEST_P(DirectorySwapTest, DirectoryFdRefusesADirectorySwappedAfterTheListing) {
  tree.Write("t/a.txt", "");
  tree.Write("t/sub/b.txt", "");
  tree.Write("t/sub2/c.txt", "");
  tree.Write("t/sub3/inner/d.txt", "");
  tree.MakeDir("elsewhere");
  tree.Write("elsewhere/inner/d.txt", "");
  TargetWalk walk(Params("*.txt"), GetParam());
  ASSERT_EQ(Relative(walk.files()).size(), 4u);
  std::size_t sub = 0, sub2 = 0, inner = 0;
  for (std::size_t i = 0; i < walk.files().size(); ++i) {
    if (walk.files()[i] == root + "/sub/b.txt") sub = i;
    if (walk.files()[i] == root + "/sub2/c.txt") sub2 = i;
    if (walk.files()[i] == root + "/sub3/inner/d.txt") inner = i;
  }
  EXPECT_GE(walk.DirectoryFd(0), 0);  // the target directory itself
  // sub and sub3 (above the file's own directory) become links to a directory outside; sub2
  // another directory of the same name.
  ASSERT_EQ(rename((root + "/sub").c_str(), (tree / "sub.old").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (root + "/sub").c_str()), 0);
  ASSERT_EQ(rename((root + "/sub3").c_str(), (tree / "sub3.old").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (root + "/sub3").c_str()), 0);
  ASSERT_EQ(rename((root + "/sub2").c_str(), (tree / "sub2.old").c_str()), 0);
  tree.MakeDir("t/sub2");
  try {
    walk.DirectoryFd(inner);
    ADD_FAILURE() << "a link above the directory was followed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), root + "/sub3/inner/d.txt");
    EXPECT_NE(std::string(error.what()).find("was replaced by a symbolic link"), std::string::npos)
        << error.what();
  }
  try {
    walk.DirectoryFd(sub);
    ADD_FAILURE() << "a link was followed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), root + "/sub/b.txt");
    EXPECT_NE(std::string(error.what())
                  .find("its directory '" + root +
                        "/sub' was replaced by a "
                        "symbolic link"),
              std::string::npos)
        << error.what();
  }
  try {
    walk.DirectoryFd(sub2);
    ADD_FAILURE() << "another directory was taken";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("was replaced by another directory"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace mirevo
