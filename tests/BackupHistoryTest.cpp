#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/BackupHistory.h"
#include "core/backup/Backup.h"
#include "core/file/Fingerprint.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

namespace fs = std::filesystem;
using testing::PathExists;
using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;

// Does what a run with backups does to `target`: keeps its original in `backups`, then puts
// `content` in its place by rename.
void Replace(BackupDirectory& backups, const std::string& target, const std::string& content) {
  const int fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << target;
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  Fingerprinter written;
  written.Write(content.data(), content.size());
  backups.Keep(target, fd, st, written.Result());
  ::close(fd);
  WriteFile(target + ".new", content);
  ASSERT_EQ(::rename((target + ".new").c_str(), target.c_str()), 0);
}

// A finished run in `directory` that replaced one file of its own below `tree`.
void MakeRun(const TempTree& tree, const std::string& directory) {
  const std::string target = tree.Write("work/" + fs::path(directory).filename().string(), "old\n");
  BackupDirectory backups(directory);
  Replace(backups, target, "new\n");
}

// Everything below `top` without following a link: each path with its kind, its content or
// where it points, and its owner.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = "uid " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      what += "directory";
    } else if (S_ISREG(st.st_mode)) {
      what += "file " + ReadFile(path);
    } else {
      what += "special file";
    }
    entries[path.substr(top.size())] = what;
  }
  return entries;
}

// What differs between two snapshots, one line a path.
std::vector<std::string> Differences(const std::map<std::string, std::string>& expected,
                                     const std::map<std::string, std::string>& actual) {
  std::vector<std::string> lines;
  for (const auto& [path, what] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      lines.push_back("gone: " + path);
    } else if (found->second != what) {
      lines.push_back("changed: " + path + " (" + found->second + ")");
    }
  }
  for (const auto& [path, what] : actual) {
    if (expected.count(path) == 0) lines.push_back("new: " + path);
  }
  return lines;
}

// The snapshot without the run directories `gone` below `root`.
std::map<std::string, std::string> Without(std::map<std::string, std::string> entries,
                                           const std::string& root,
                                           const std::vector<std::string>& gone) {
  std::erase_if(entries, [&](const auto& entry) {
    for (const std::string& name : gone) {
      const std::string run = root + "/" + name;
      if (entry.first == run || entry.first.starts_with(run + "/")) return true;
    }
    return false;
  });
  return entries;
}

std::string Plain(int n) { return "20240101-0000" + std::to_string(10 + n) + "-00"; }

TEST(BackupHistoryTest, PruningKeepsTheNewestRunsWhateverTheirNumber) {
  for (int runs = 0; runs <= 8; ++runs) {
    TempTree tree;
    const std::string root = tree / "backups";
    tree.MakeDir("backups");
    std::vector<std::string> names;
    for (int n = 0; n < runs; ++n) {
      names.push_back(Plain(n));
      MakeRun(tree, root + "/" + names.back());
    }
    PruneRunBackups(root, kKeptRuns);
    const std::size_t gone = names.size() > kKeptRuns ? names.size() - kKeptRuns : 0;
    EXPECT_EQ(RunBackupNames(root), std::vector<std::string>(names.begin() + gone, names.end()))
        << runs << " runs";
    for (int n = 0; n < runs; ++n) {
      // The files the runs changed are never the pruning's business.
      EXPECT_EQ(ReadFile(tree / ("work/" + Plain(n))), "new\n");
    }
  }
}

// Among the oldest entries of the backup history, everything the pruning must leave as it is;
// after them, seven plain runs of which the oldest two go.
TEST(BackupHistoryTest, PruningRemovesOnlyWhatAManifestListsAndFollowsNoLink) {
  TempTree tree;
  const std::string root = tree / "state/mirevo/backups";
  tree.MakeDir("state/mirevo/backups");
  const auto run = [&](const std::string& name) { return root + "/" + name; };

  // A link with a run's name to a directory of files of value laid out as a run.
  MakeRun(tree, tree / "valuable");
  tree.Write("valuable/precious", "of value\n");
  ASSERT_EQ(::symlink((tree / "valuable").c_str(), run("20230101-000000-00").c_str()), 0);
  // A link with a run's name to one of the runs that are kept.
  ASSERT_EQ(::symlink(Plain(6).c_str(), run("20230101-000000-01").c_str()), 0);
  // A run with a file its manifest does not list.
  MakeRun(tree, run("20230101-000000-02"));
  WriteFile(run("20230101-000000-02") + "/notes", "mine\n");
  // A run whose listed backup is now a link to a file of value.
  MakeRun(tree, run("20230101-000000-03"));
  ASSERT_EQ(::unlink((run("20230101-000000-03") + "/000001").c_str()), 0);
  ASSERT_EQ(::symlink((tree / "valuable/precious").c_str(),
                      (run("20230101-000000-03") + "/000001").c_str()),
            0);
  // A run whose listed backup is now a directory.
  MakeRun(tree, run("20230101-000000-04"));
  ASSERT_EQ(::unlink((run("20230101-000000-04") + "/000001").c_str()), 0);
  tree.Write("state/mirevo/backups/20230101-000000-04/000001/inside", "mine\n");
  // A directory with a run's name and a manifest that is not one.
  tree.Write("state/mirevo/backups/20230101-000000-05/manifest", "shopping list\n");
  tree.Write("state/mirevo/backups/20230101-000000-05/000001", "mine\n");
  // A directory with a run's name and no manifest.
  tree.Write("state/mirevo/backups/20230101-000000-06/000001", "mine\n");
  // A directory with a run's name whose manifest is a FIFO, which no one will ever write.
  tree.MakeDir("state/mirevo/backups/20230101-000000-10");
  ASSERT_EQ(::mkfifo((run("20230101-000000-10") + "/manifest").c_str(), 0600), 0);
  // A run whose manifest is a link to another run's.
  MakeRun(tree, run("20230101-000000-07"));
  ASSERT_EQ(::unlink((run("20230101-000000-07") + "/manifest").c_str()), 0);
  ASSERT_EQ(::symlink((tree / "valuable/manifest").c_str(),
                      (run("20230101-000000-07") + "/manifest").c_str()),
            0);
  // Runs laid out as this program lays them out but under names it does not give.
  for (const char* name : {"20230101-000000-0", "20230101-000000-000", "20230101-000000-0a",
                           "2023-01-01 00:00:00", ".20230101-000000-00", "keep"}) {
    MakeRun(tree, run(name));
  }
  // The same under a name this program gives, but held by a run or an undo.
  MakeRun(tree, run("20230101-000000-08"));
  const int held = ::open((run("20230101-000000-08") + "/manifest").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // And a run still going, its directory open for its backups.
  std::optional<BackupDirectory> going;
  going.emplace(run("20230101-000000-09"));

  for (int n = 0; n < 7; ++n) MakeRun(tree, run(Plain(n)));
  const std::map<std::string, std::string> before = Snapshot(tree.path());

  PruneRunBackups(root, kKeptRuns);

  EXPECT_EQ(Differences(Without(before, "/state/mirevo/backups", {Plain(0), Plain(1)}),
                        Snapshot(tree.path())),
            std::vector<std::string>{});
  ::close(held);
  going.reset();
}

// The newest run to undo is the newest whose manifest lists a file, whatever stands in the way.
TEST(BackupHistoryTest, TheLatestRunToUndoIsTheNewestThatKeptAFile) {
  TempTree tree;
  const std::string root = tree / "backups";
  tree.MakeDir("backups");
  MakeRun(tree, root + "/" + Plain(0));
  MakeRun(tree, root + "/" + Plain(1));
  { BackupDirectory nothingKept(root + "/" + Plain(2)); }
  tree.MakeDir("backups/" + Plain(3));
  ASSERT_EQ(::mkfifo((root + "/" + Plain(3) + "/manifest").c_str(), 0600), 0);
  tree.Write("backups/" + Plain(4) + "/manifest", "shopping list\n");
  MakeRun(tree, tree / "elsewhere");
  ASSERT_EQ(::symlink((tree / "elsewhere").c_str(), (root + "/" + Plain(5)).c_str()), 0);
  MakeRun(tree, root + "/keep");
  EXPECT_EQ(LatestRunBackup(root), root + "/" + Plain(1));
}

// A run is named by when it started, the directory that holds its files and how many it changed;
// the history's size is what its originals take.
TEST(BackupHistoryTest, ARunIsDescribedByItsTimeDirectoryAndFiles) {
  TempTree tree;
  const std::string root = tree / "backups";
  tree.MakeDir("backups");
  const std::string run = root + "/20270104-203105-01";
  {
    BackupDirectory backups(run);
    Replace(backups, tree.Write("proj/src/a.c", "12345\n"), "x\n");
    Replace(backups, tree.Write("proj/src/util/b.c", "123\n"), "x\n");
    Replace(backups, tree.Write("proj/docs/c.md", "1\n"), "x\n");
  }
  const RunBackupInfo info = DescribeRunBackup(run);
  EXPECT_EQ(info.files, 3u);
  EXPECT_EQ(info.directory, fs::canonical(tree / "proj").string());
  EXPECT_EQ(info.started, 1799094665);  // 2027-01-04 20:31:05 UTC
  // Each original once, the manifest beside them.
  const std::uint64_t manifest = fs::file_size(run + "/manifest");
  EXPECT_EQ(RunBackupBytes(root), 6u + 4u + 2u + manifest);

  // One file alone: its own directory.
  const std::string single = root + "/20270104-203106-00";
  {
    BackupDirectory backups(single);
    Replace(backups, tree.Write("one/x.txt", "old\n"), "new\n");
  }
  EXPECT_EQ(DescribeRunBackup(single).directory, fs::canonical(tree / "one").string());
}

// After an undo that put every file back, the run's copies go; after one that left files alone,
// they stay for those files, but the run is not offered for undo again, and pruning still takes
// it in its turn.
TEST(BackupHistoryTest, AnUndoneRunIsRemovedOrNoLongerOffered) {
  TempTree tree;
  const std::string root = tree / "backups";
  tree.MakeDir("backups");
  for (int n = 0; n < 3; ++n) MakeRun(tree, root + "/" + Plain(n));
  ASSERT_EQ(LatestRunBackup(root), root + "/" + Plain(2));

  SettleUndoneRun(root + "/" + Plain(2), true);
  EXPECT_FALSE(PathExists(root + "/" + Plain(2)));
  EXPECT_EQ(LatestRunBackup(root), root + "/" + Plain(1));

  SettleUndoneRun(root + "/" + Plain(1), false);
  EXPECT_TRUE(PathExists(root + "/" + Plain(1) + "/000001"));
  EXPECT_EQ(LatestRunBackup(root), root + "/" + Plain(0));

  for (int n = 3; n < 3 + static_cast<int>(kKeptRuns); ++n) MakeRun(tree, root + "/" + Plain(n));
  PruneRunBackups(root, kKeptRuns);
  EXPECT_FALSE(PathExists(root + "/" + Plain(1)));
  EXPECT_FALSE(PathExists(root + "/" + Plain(0)));
}

TEST(BackupHistoryTest, PruningLeavesAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  TempTree tree;
  const std::string root = tree / "backups";
  tree.MakeDir("backups");
  const std::string foreign = root + "/20230101-000000-00";
  MakeRun(tree, foreign);
  for (const char* path : {"", "/manifest", "/000001"}) {
    ASSERT_EQ(::lchown((foreign + path).c_str(), 65534, 65534), 0) << path;
  }
  for (int n = 0; n < 6; ++n) MakeRun(tree, root + "/" + Plain(n));
  const std::map<std::string, std::string> before = Snapshot(tree.path());

  PruneRunBackups(root, kKeptRuns);

  EXPECT_EQ(Differences(Without(before, "/backups", {Plain(0)}), Snapshot(tree.path())),
            std::vector<std::string>{});
}

TEST(BackupHistoryTest, AfterARunOnlyAnEmptyRunDirectoryGoes) {
  const struct {
    const char* name;
    bool replaced;   // the run kept an original
    bool extraFile;  // something else was put in its directory
    bool removed;
  } cases[] = {
      {"20240101-000000-00", false, false, true},
      {"20240101-000000-00", true, false, false},
      {"20240101-000000-00", false, true, false},
      {"backup-of-today", false, false, false},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string directory = tree / c.name;
    if (c.replaced) {
      MakeRun(tree, directory);
    } else {
      BackupDirectory nothingKept(directory);
    }
    if (c.extraFile) WriteFile(directory + "/notes", "mine\n");
    const std::map<std::string, std::string> before = Snapshot(tree.path());
    RemoveRunBackupIfEmpty(directory);
    EXPECT_EQ(!PathExists(directory), c.removed) << c.name << " " << c.replaced << c.extraFile;
    if (!c.removed) {
      EXPECT_EQ(Differences(before, Snapshot(tree.path())), std::vector<std::string>{}) << c.name;
    }
  }
}

}  // namespace
}  // namespace mirevo
