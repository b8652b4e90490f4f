/*
 * Builds real temporary trees and checks which files a TargetWalk collects, in what order, and
 * which names it reports as left out, unmatched or refused. Collecting and using are two separate
 * moments: Collect fills files() and report(), and DirectoryFd(i) later gives a descriptor for the
 * directory of file i. Several tests change the tree between the two, and expect DirectoryFd to
 * throw FileError instead of following a link or accepting another directory. The opening
 * functions underneath are tested directly in both modes, and a plain serial walk serves as the
 * reference for the threaded listing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"
#include "core/file/ReplaceInFile.h"
#include "core/walk/NameMatch.h"
#include "core/walk/SafeOpen.h"
#include "core/walk/TargetWalk.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ScopedCwd;
using testing::TempTree;

// A walk that has collected the targets of `p`.
TargetWalk Collected(const RunParameters& p, std::size_t keptOpen = TargetWalk::DefaultKeptOpen(),
                     const WalkListing& listing = {}) {
  // The walk comes back already collected, so a caller that changes the tree afterwards is testing
  // what happens between the listing and a file's turn.
  TargetWalk walk(keptOpen, listing);
  walk.Collect(p);
  return walk;
}

// Both modes run through the same table, because a caller must not be able to tell from the result
// which one did the opening.
TEST(OpenBeneathTest, NoStepMayBeALinkInEitherMode) {
  TempTree tree;
  tree.Write("t/a/b/f.txt", "");
  tree.MakeDir("elsewhere/b");
  // This link leads back to a real directory below the root, so its refusal shows that being a
  // link is enough, even when nothing outside would be reached.
  ASSERT_EQ(symlink((tree / "t/a").c_str(), (tree / "t/to-a").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (tree / "t/a/out").c_str()), 0);
  // A relative link to its own sibling, which also stays below the root; together with the
  // absolute link out of the tree this covers the three kinds of target.
  ASSERT_EQ(symlink("b", (tree / "t/a/rel").c_str()), 0);
  const FileDescriptor root(open((tree / "t").c_str(), O_RDONLY | O_DIRECTORY));
  struct Case {
    const char* relative;
    bool opens;
  };
  // A path opens only when each step, the last included, is a real directory. That is why
  // a/b/f.txt fails although the file exists: the function hands out directories, not files.
  const Case cases[] = {
      {"a", true},       {"a/b", true},        {"to-a", false},
      {"to-a/b", false}, {"a/out", false},     {"a/out/b", false},
      {"a/rel", false},  {"a/b/f.txt", false}, {"a/missing", false},
  };
  for (const BeneathMode mode : {BeneathMode::kAuto, BeneathMode::kStepwise}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (mode == BeneathMode::kAuto ? " auto" : " stepwise"));
      // The result goes straight into an owner, so a descriptor is closed at the end of each
      // round; a failed open shows as a negative value.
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
    // The bare result is compared here with no owner around it, so that nothing runs between the
    // failing call and the reading of errno. In "gone/deeper" the first step is already missing,
    // and ENOENT must survive from there.
    EXPECT_LT(OpenBeneath(root.get(), "plain", mode), 0);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_LT(OpenBeneath(root.get(), "gone/deeper", mode), 0);
    EXPECT_EQ(errno, ENOENT);
  }
}

class TargetWalkTest : public ::testing::Test {
 protected:
  // The order of these members matters: cwd and root are both initialized from tree, so tree has
  // to be declared first. In destruction the order is reversed, and cwd ends before the tree does.
  TempTree tree;
  ScopedCwd cwd{tree.path()};
  std::string root = tree.MakeDir("t");

  // Parameters for a recursive walk of t with one pattern; tests add include patterns, pair files
  // or more targets to the copy they get.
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
    // Cuts off the root and the slash after it, so "<root>/sub/b.txt" becomes "sub/b.txt". Each
    // path must lie below root: for the root itself the start would be past the end, and substr
    // would throw.
    for (const std::string& path : files) relative.push_back(path.substr(root.size() + 1));
    return relative;
  }
};

TEST_F(TargetWalkTest, LeftoversAndThePairFileAreNeverTargets) {
  // One leftover lies in the target directory and one in a subdirectory, under different names, so
  // the pattern "*" has to pass over both at either level.
  tree.Write(std::string("t/") + kTempFileName, "left over");
  tree.Write("t/sub/.mirevo-new-Xy12Z9", "left by a kill");
  tree.Write("t/sub/keep.txt", "");
  const std::string pairs = tree.Write("t/pairs.txt", "a b\n");
  // The pair file under a second name is the same file.
  ASSERT_EQ(link(pairs.c_str(), (root + "/sub/also-pairs").c_str()), 0);
  RunParameters p = Params("*");
  p.pairFile = "t/pairs.txt";  // relative to the working directory, found by identity
  const TargetWalk walk = Collected(p);
  EXPECT_EQ(Relative(walk.files()), std::vector<std::string>{"sub/keep.txt"});
  // The report gives the path at which the walk met the file, not the relative spelling in the
  // parameters, and not the second name in sub.
  EXPECT_EQ(walk.report().pairFileLeftOut, pairs);
}

// Several targets are walked one after another, each from its own directory: a file that two of
// them take is taken once, where the first took it; a target that matched nothing is named; no
// pair file is a target; and a directory below a later target is checked from that target's
// directory when its files' turn comes.
TEST_F(TargetWalkTest, SeveralTargetsOneAfterAnotherEachFileOnce) {
  tree.Write("t/README.md", "");
  tree.Write("t/pairs.md", "a b\n");
  tree.Write("t/docs/x.md", "");
  tree.Write("t/docs/more-pairs.md", "c d\n");
  tree.Write("t/docs/sub/y.md", "");
  tree.MakeDir("elsewhere/sub");
  RunParameters p = Params("README.md");
  p.targetArgument = "t/README.md";
  // Each entry holds a directory, a pattern and the argument as it was typed; the typed form is
  // what emptyTargets repeats. The second entry adds no file, since README.md and the docs files
  // are already taken and the rest are pair files, yet it is not reported as empty, because its
  // pattern did match names.
  p.moreTargets = {{root + "/docs", "*.md", "t/docs/*.md"},
                   {root, "*.md", "t/*.md"},
                   {root, "nothing*", "t/nothing*"}};
  p.includePatterns = {"*.h"};
  p.pairFile = "t/pairs.md";
  p.morePairFiles = {"t/docs/more-pairs.md"};
  TargetWalk walk = Collected(p);
  // No sorting is needed here: each directory contributes one file at most, so the system's
  // listing order cannot change the result.
  EXPECT_EQ(Relative(walk.files()),
            (std::vector<std::string>{"README.md", "docs/x.md", "docs/sub/y.md"}));
  EXPECT_EQ(walk.report().emptyTargets, std::vector<std::string>{"t/nothing*"});
  EXPECT_EQ(walk.report().unmatchedPatterns, (std::vector<std::string>{"*.h", "nothing*"}));
  for (std::size_t i = 0; i < walk.files().size(); ++i) {
    struct stat st;
    const std::string name(SplitLastComponent(walk.files()[i]).name);
    // Looks the file up by its last component relative to the descriptor, which proves that
    // DirectoryFd(i) gave the directory of file i, whichever target that file came from.
    EXPECT_EQ(fstatat(walk.DirectoryFd(i), name.c_str(), &st, 0), 0) << walk.files()[i];
  }
  // Goes back to the first file after the loop has reached the last one: indexes may be asked for
  // in any order.
  EXPECT_GE(walk.DirectoryFd(0), 0);
  // The loop above already got a descriptor for file 2 while its directory was intact. The same
  // call must now throw, so an earlier success may not stand in for a new check.
  ASSERT_EQ(rename((root + "/docs/sub").c_str(), (tree / "sub.old").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere/sub").c_str(), (root + "/docs/sub").c_str()), 0);
  EXPECT_THROW(walk.DirectoryFd(2), FileError);
  // One target alone names none, whatever it took.
  p.moreTargets.clear();
  p.targetPattern = "nothing*";
  EXPECT_EQ(Collected(p).report().emptyTargets, std::vector<std::string>{});
}

// With every directory's listing descriptor kept, with only the first two kept, and with none
// kept (each opened again).
class DirectorySwapTest : public TargetWalkTest,
                          public ::testing::WithParamInterface<std::size_t> {};

// The tree below has five directories: t, sub, sub2, sub3 and sub3/inner. A limit of 64 covers
// them all, and a limit of 2 leaves three to be opened again.
INSTANTIATE_TEST_SUITE_P(KeptOpen, DirectorySwapTest, ::testing::Values(64, 2, 0));

TEST_P(DirectorySwapTest, DirectoryFdRefusesADirectorySwappedAfterTheListing) {
  tree.Write("t/a.txt", "");
  tree.Write("t/sub/b.txt", "");
  tree.Write("t/sub2/c.txt", "");
  tree.Write("t/sub3/inner/d.txt", "");
  tree.MakeDir("elsewhere");
  // The same inner/d.txt exists behind the later link, so following it would succeed. The refusal
  // must therefore come from the check and not from a missing file.
  tree.Write("elsewhere/inner/d.txt", "");
  TargetWalk walk = Collected(Params("*.txt"), GetParam());
  ASSERT_EQ(Relative(walk.files()).size(), 4u);
  // Siblings arrive in the system's order, so the indexes are looked up by path. Index 0 is a.txt,
  // the only match in the directory listed first; a path that was not found would leave its index
  // at 0, and the missing exception would then fail the test.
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
  // The rename has to come first, because symlink does not replace an existing name.
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (root + "/sub").c_str()), 0);
  ASSERT_EQ(rename((root + "/sub3").c_str(), (tree / "sub3.old").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (root + "/sub3").c_str()), 0);
  // The old directory is moved away and not deleted, so it keeps its inode and the new sub2 cannot
  // happen to receive the same one.
  ASSERT_EQ(rename((root + "/sub2").c_str(), (tree / "sub2.old").c_str()), 0);
  tree.MakeDir("t/sub2");
  try {
    // The link stands at sub3, one level above the directory asked for, while inner itself is a
    // real directory on both sides. Checking the last step alone would miss it.
    walk.DirectoryFd(inner);
    ADD_FAILURE() << "a link above the directory was followed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), root + "/sub3/inner/d.txt");
    EXPECT_NE(std::string(error.what()).find("was replaced by a symbolic link"), std::string::npos)
        << error.what();
  }
  try {
    // The error's path is the file whose turn it was, while the message names the directory that
    // changed.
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
    // Here the name still leads to a real directory with no link anywhere, so only comparing its
    // identity with the listed one can tell them apart.
    walk.DirectoryFd(sub2);
    ADD_FAILURE() << "another directory was taken";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("was replaced by another directory"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(TargetWalkTest, IncludeAndExcludeChooseNamesAndExcludedDirectoriesAreNotEntered) {
  tree.Write("t/a.c", "");
  tree.Write("t/a.h", "");
  tree.Write("t/a.txt", "");
  tree.Write("t/gen.c", "");
  tree.Write("t/src/b.h", "");
  tree.Write("t/node_modules/x.c", "");
  tree.Write("t/src/node_modules/y.c", "");
  tree.Write("t/build1/z.c", "");
  RunParameters p = Params("*.c");
  p.includePatterns = {"*.h", "a.*"};  // a.c and a.h match two patterns each: taken once
  // Exclusion wins over a match: a.txt is matched by "a.*" and gen.c by "*.c", but "*.txt" and
  // "gen.*" drop them. "build?" covers build1, and node_modules is skipped at both levels, so x.c,
  // y.c and z.c are never reached.
  p.excludePatterns = {"node_modules", "build?", "gen.*", "*.txt"};
  const TargetWalk walk = Collected(p);
  std::vector<std::string> files = Relative(walk.files());
  std::sort(files.begin(), files.end());  // walk order within a directory is the system's
  EXPECT_EQ(files, (std::vector<std::string>{"a.c", "a.h", "src/b.h"}));
  EXPECT_TRUE(walk.report().unmatchedPatterns.empty());
}

TEST_F(TargetWalkTest, PatternsThatMatchedNoNameAreReported) {
  tree.Write("t/a.c", "");
  // Braces and brackets do not work as alternatives here: neither "*.{c,h}" nor "*.[ch]" takes
  // a.c. The file is found through "*.c", and the other two are reported, the main pattern before
  // the include patterns.
  RunParameters p = Params("*.{c,h}");
  p.includePatterns = {"*.c", "*.[ch]"};
  const TargetWalk walk = Collected(p);
  EXPECT_EQ(Relative(walk.files()), std::vector<std::string>{"a.c"});
  EXPECT_EQ(walk.report().unmatchedPatterns, (std::vector<std::string>{"*.{c,h}", "*.[ch]"}));
}

// `path` with every link resolved: an absolute listed name may not pass through one.
std::string Physical(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed below. On failure it returns
  // null: the path is then kept as given, and free accepts the null.
  char* resolved = realpath(path.c_str(), nullptr);
  std::string physical = resolved != nullptr ? resolved : path;
  std::free(resolved);
  return physical;
}

// What a walk one directory at a time finds below `root`, in the system's listing order: the
// files matching `pattern`, and the directories it may not list; it enters no hidden directory
// and none matching `excluded`.
struct SerialWalk {
  std::vector<std::string> files;
  std::vector<std::string> unreadable;
};
SerialWalk WalkSerially(const std::string& root, const std::string& pattern,
                        const std::string& excluded) {
  SerialWalk walk;
  // A first-in, first-out queue makes the walk go level by level: if d0 is listed before d1, then
  // d0/e0 still waits until d1 has been read.
  std::deque<std::string> queue{root};
  while (!queue.empty()) {
    const std::string directory = queue.front();
    queue.pop_front();
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
      walk.unreadable.push_back(directory);
      continue;
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat st;
      // The status is that of the entry itself, so a symbolic link counts as neither a directory
      // nor a regular file and drops out. An entry that cannot be examined is passed over without
      // a report.
      if (name == "." || name == ".." ||
          fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (S_ISDIR(st.st_mode) && name.front() != '.' && !MatchName(excluded, name)) {
        queue.push_back(directory + "/" + name);
      }
      // The exclusion is tried on directories only. That is enough for a reference here, because
      // no file in the test's tree has a name that begins with "skip".
      if (S_ISREG(st.st_mode) && MatchName(pattern, name)) {
        walk.files.push_back(directory + "/" + name);
      }
    }
    closedir(dir);
  }
  return walk;
}

// The directories below `root` that this process holds open.
std::set<std::string> OpenDirectoriesBelow(const std::string& root) {
  std::set<std::string> open;
  DIR* fds = opendir("/proc/self/fd");
  // If /proc/self/fd cannot be opened the loop ends at once and the set stays empty, so a test
  // that counts open directories fails instead of passing unnoticed.
  while (const dirent* entry = fds == nullptr ? nullptr : readdir(fds)) {
    char target[4096];
    const ssize_t length = readlinkat(dirfd(fds), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    // readlinkat adds no terminating zero, so the string is built from the returned length.
    // Entries that are not links, such as "." and "..", fail above and are skipped.
    const std::string path(target, static_cast<std::size_t>(length));
    // The root itself counts too. As the result is a set, two descriptors of one directory give a
    // single entry.
    if (path.compare(0, root.size(), root) == 0) open.insert(path);
  }
  if (fds != nullptr) closedir(fds);
  return open;
}

// However the queue is cut into batches and however many threads list them, the walk takes the
// files in the order of a walk one directory at a time, and keeps the same directories open.
TEST_F(TargetWalkTest, EveryBatchingAndThreadCountWalksInTheSerialOrder) {
  // Many directories at one level, two levels below each, a hidden one and an excluded one.
  for (int i = 0; i < 40; ++i) {
    // Apart from the hidden and the excluded directory this makes 201 directories: the root, 40 at
    // the first level, 80 below them and 80 named g. The batches of 2 and 3 therefore have to be
    // joined many times within a level.
    const std::string top = "t/d" + std::to_string(i);
    tree.Write(top + "/a.txt", "");
    tree.Write(top + "/b.c", "");
    for (int j = 0; j < 2; ++j) {
      const std::string below = top + "/e" + std::to_string(j);
      tree.Write(below + "/f" + std::to_string(j) + ".txt", "");
      tree.Write(below + "/g/h.txt", "");
    }
  }
  tree.Write("t/top.txt", "");
  tree.Write("t/.hidden/no.txt", "");
  tree.Write("t/skipped/no.txt", "");
  // Unreadable directories at two levels, where permissions bind this process.
  const bool permissionsBind = geteuid() != 0;
  if (permissionsBind) {
    // Closing d31 also hides the four directories below it, which neither walk may then mention:
    // just d31 and d7/e1 are expected as unreadable.
    ASSERT_EQ(chmod((root + "/d31").c_str(), 0), 0);
    ASSERT_EQ(chmod((root + "/d7/e1").c_str(), 0), 0);
  }
  // The links in /proc/self/fd show resolved paths, so they are compared with the resolved root.
  // The file lists below keep the unresolved root, since both walks start from that spelling.
  const std::string physical = Physical(root);
  const SerialWalk expected = WalkSerially(root, "*.txt", "skip*");
  ASSERT_FALSE(expected.files.empty());
  ASSERT_EQ(expected.unreadable.size(), permissionsBind ? 2u : 0u);

  RunParameters p = Params("*.txt");
  p.includePatterns = {"*.none"};
  p.excludePatterns = {"skip*"};
  // The root and the first level come to 41 at most, so a limit of 50 runs out in the middle of
  // the second level, where batches and threads could change which directories are kept.
  constexpr std::size_t kKeptOpen = 50;
  struct Case {
    const char* name;
    WalkListing listing;
  };
  const Case cases[] = {
      {"one thread", {1, 1, 1}},
      {"batches of 2 on 4 threads", {4, 2, 1}},
      {"batches of 3 on 3 threads", {3, 3, 1}},
      {"batches of 256 on 16 threads", {16, 256, 1}},
      {"defaults", {}},
  };
  std::vector<std::size_t> firstDirectories;
  std::set<std::string> firstOpen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TargetWalk walk = Collected(p, kKeptOpen, c.listing);
    EXPECT_EQ(walk.files(), expected.files);
    EXPECT_EQ(walk.report().unreadableDirectories, expected.unreadable);
    EXPECT_EQ(walk.report().unmatchedPatterns, std::vector<std::string>{"*.none"});
    std::vector<std::size_t> directories;
    for (std::size_t i = 0; i < walk.files().size(); ++i)
      directories.push_back(walk.DirectoryOf(i));
    // The walk is still alive at this point and holds its descriptors; it is destroyed at the end
    // of each round, before the next case opens its own.
    const std::set<std::string> open = OpenDirectoriesBelow(physical);
    EXPECT_EQ(open.size(), kKeptOpen);
    // The first case, with one thread, sets the numbering of directories and the set of open ones
    // that the later cases must repeat.
    if (firstDirectories.empty()) {
      firstDirectories = directories;
      firstOpen = open;
    }
    EXPECT_EQ(directories, firstDirectories);
    EXPECT_EQ(open, firstOpen);
  }
}

class ListedFilesTest : public TargetWalkTest {
 protected:
  RunParameters Listed(std::vector<std::string> names) const {
    // No target directory or pattern is set: the names in the list are the only source of files.
    RunParameters p;
    p.listed = true;
    p.listedFiles = std::move(names);
    return p;
  }
  // A listed name as the walk knows it: by its absolute path, from the working directory.
  std::string Known(const std::string& relative) const {
    // Only the working directory is resolved. The listed part is appended as it stands, so a name
    // such as t/link.txt still names the link and not the file behind it.
    return Physical(tree.path()) + "/" + relative;
  }
};

TEST_F(ListedFilesTest, EveryCheckOfACollectedFileAndEachFileOnce) {
  tree.Write("t/a.txt", "");
  tree.Write("t/sub/b.txt", "");
  tree.Write("t/sub/-dash", "");
  tree.Write("t/" + std::string(kTempFileName), "");
  tree.Write("t/pairs.txt", "a b\n");
  ASSERT_EQ(symlink("a.txt", (root + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", (root + "/sublink").c_str()), 0);
  // Nobody writes to this fifo, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Of the 16 names three are taken, three are other spellings of t/a.txt and vanish without a
  // report, one is the pair file, and nine are refused.
  RunParameters p = Listed({"t/sub/b.txt", "t/a.txt", "t/./a.txt", "t/sub/../a.txt",
                            Physical(tree / "t/a.txt"), "t/link.txt", "t/sublink/b.txt", "t/sub",
                            "t/sub/", "t/missing", "t/nodir/x", "t/a.txt/x", "t/fifo",
                            "t/" + std::string(kTempFileName), "t/pairs.txt", "t/sub/-dash"});
  p.pairFile = "t/pairs.txt";
  const TargetWalk walk = Collected(p);
  // In list order, each file under the first name it was listed by, made absolute.
  EXPECT_EQ(walk.files(), (std::vector<std::string>{Known("t/sub/b.txt"), Known("t/a.txt"),
                                                    Known("t/sub/-dash")}));
  EXPECT_EQ(walk.report().pairFileLeftOut, Known("t/pairs.txt"));
  std::vector<std::pair<std::string, std::string>> refused;
  for (const RefusedName& r : walk.report().refused) refused.emplace_back(r.path, r.reason);
  // Refusals keep the order of the list and are not merged: "t/sub" and "t/sub/" each give an
  // entry, both without the final slash. The reasons name the offending step as it was listed,
  // relative to the working directory.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {Known("t/link.txt"), "it is a symbolic link, which mirevo neither follows nor rewrites"},
      {Known("t/sublink/b.txt"),
       "'t/sublink' on its way is a symbolic link, and listed names are followed through no "
       "link"},
      {Known("t/sub"), "it is a directory"},
      {Known("t/sub"), "it is a directory"},
      {Known("t/missing"), "no such file"},
      {Known("t/nodir/x"), "no such file"},
      {Known("t/a.txt/x"), "'t/a.txt' on its way is not a directory"},
      {Known("t/fifo"), "it is not a regular file"},
      {Known("t/" + std::string(kTempFileName)), "it is mirevo's own temporary file"},
  };
  EXPECT_EQ(refused, expected);
}

TEST_F(ListedFilesTest, IncludeAndExcludeFilterTheListByItsSteps) {
  tree.Write("t/a.c", "");
  tree.Write("t/a.h", "");
  tree.Write("t/build/b.c", "");
  // Only the first name survives: a.h matches no include pattern, b.c lies below the excluded step
  // build, and the last name is a.c again by a detour.
  RunParameters p = Listed({"t/a.c", "t/a.h", "t/build/b.c", "t/../t/a.c"});
  p.includePatterns = {"*.c"};
  p.excludePatterns = {"build"};
  const TargetWalk walk = Collected(p);
  EXPECT_EQ(walk.files(), std::vector<std::string>{Known("t/a.c")});
  // A name that the patterns filter out was not asked for, so it does not count as refused.
  EXPECT_TRUE(walk.report().refused.empty());
}

TEST_F(ListedFilesTest, ADirectorySwappedForALinkAfterTheListIsRefusedAtItsTurn) {
  tree.Write("t/sub/b.txt", "");
  tree.Write("t/other/b.txt", "");
  // A file of the same name waits behind the later link, so following it would go unnoticed
  // without the check.
  tree.Write("elsewhere/b.txt", "");
  TargetWalk walk = Collected(Listed({"t/sub/b.txt", "t/other/b.txt"}));
  ASSERT_EQ(walk.files().size(), 2u);
  ASSERT_EQ(rename((root + "/sub").c_str(), (tree / "sub.old").c_str()), 0);
  ASSERT_EQ(symlink((tree / "elsewhere").c_str(), (root + "/sub").c_str()), 0);
  ASSERT_EQ(rename((root + "/other").c_str(), (tree / "other.old").c_str()), 0);
  tree.MakeDir("t/other");
  try {
    // A list is taken in its own order, so index 0 is the file in sub and index 1 the one in
    // other, with no lookup needed.
    walk.DirectoryFd(0);
    ADD_FAILURE() << "a link was followed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), Known("t/sub/b.txt"));
    EXPECT_NE(std::string(error.what()).find("'t/sub' on its way is a symbolic link"),
              std::string::npos)
        << error.what();
  }
  try {
    walk.DirectoryFd(1);
    ADD_FAILURE() << "another directory was taken";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("was replaced by another directory"),
              std::string::npos)
        << error.what();
  }
}

TEST(OpenWithoutLinksTest, NoStepMayBeALinkInEitherMode) {
  TempTree tree;
  tree.Write("t/a/b/f.txt", "");
  ASSERT_EQ(symlink((tree / "t/a").c_str(), (tree / "t/to-a").c_str()), 0);
  // The absolute cases must not fail because the temporary directory itself lies behind a link, so
  // they start from the resolved path.
  const std::string t = Physical(tree / "t");
  const ScopedCwd cwd(t + "/a");
  struct Case {
    std::string path;
    bool opens;
  };
  // Relative paths start from t/a, the working directory. Going up with ".." is allowed, so
  // "../a/b" opens, while "../to-a" fails for the link alone.
  const Case cases[] = {
      {".", true},          {"b", true},        {"./b/", true},     {"..", true},
      {"../a/b", true},     {t + "/a", true},   {"../to-a", false}, {"../to-a/b", false},
      {t + "/to-a", false}, {"b/f.txt", false}, {"missing", false},
  };
  for (const BeneathMode mode : {BeneathMode::kAuto, BeneathMode::kStepwise}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (mode == BeneathMode::kAuto ? " auto" : " stepwise"));
      const FileDescriptor fd(OpenWithoutLinks(c.path, mode));
      EXPECT_EQ(fd.get() >= 0, c.opens);
    }
  }
}

}  // namespace
}  // namespace mirevo
