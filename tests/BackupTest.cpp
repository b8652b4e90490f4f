#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/backup/Backup.h"
#include "core/backup/Manifest.h"
#include "core/backup/Undo.h"
#include "core/base/FileError.h"
#include "core/file/Fingerprint.h"
#include "core/file/ReplaceInFile.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;

TEST(FingerprintTest, KnownValuesWhateverTheBlocks) {
  const struct {
    std::string text;
    std::uint64_t hash;
  } cases[] = {
      {"", 0xef46db3751d8e999},
      {"a", 0xd24ec4f1a98c6e5b},
      {"abc", 0x44bc2cf5ad770999},
      {"0123456789abcdef0123456789abcdef", 0x642a94958e71e6c5},
      {"0123456789abcdef0123456789abcdef0123456789abcde", 0xceb8c23313303cfc},
      {std::string(1000, 'x'), 0x4cb9a3b69cb700e1},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{31}, std::size_t{4096}}) {
      Fingerprinter fingerprinter;
      for (std::size_t at = 0; at < c.text.size(); at += block) {
        fingerprinter.Write(c.text.data() + at, std::min(block, c.text.size() - at));
      }
      EXPECT_EQ(fingerprinter.Result(), (ContentFingerprint{c.hash, c.text.size()}))
          << c.text.size() << " bytes in blocks of " << block;
    }
  }
}

ContentFingerprint FingerprintOf(const std::string& content) {
  Fingerprinter fingerprinter;
  fingerprinter.Write(content.data(), content.size());
  return fingerprinter.Result();
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Does what a run does to `path`: keep its original, then put `content` in its place by rename.
void Replace(BackupDirectory& backups, const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  backups.Keep(path, fd, st, FingerprintOf(content));
  ::close(fd);
  WriteFile(path + ".new", content);
  ASSERT_EQ(::chmod((path + ".new").c_str(), st.st_mode & 0777), 0);
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(BackupDirectoryTest, RefusesWhatIsNotANewDirectory) {
  TempTree tree;
  tree.Write("file", "x");
  tree.MakeDir("real");
  ASSERT_EQ(::symlink("real", (tree / "link").c_str()), 0);
  tree.MakeDir("used");
  tree.Write("used/manifest", "mirevo backup manifest 1\n");
  ASSERT_EQ(::chmod(tree.MakeDir("shared").c_str(), 01777), 0);
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"file", "it is not a directory"},
      {"link", "it is a symbolic link"},
      {"used", "already holds the backups of another run"},
      {"file/below", "Not a directory"},
      {"shared", "other users may write to it"},
  };
  for (const auto& c : cases) {
    try {
      BackupDirectory backups(tree / c.name);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
  EXPECT_FALSE(PathExists(tree / "real/manifest"));
  EXPECT_EQ(ReadFile(tree / "used/manifest"), "mirevo backup manifest 1\n");
}

TEST(BackupDirectoryTest, CreatesAPrivateDirectory) {
  TempTree tree;
  { BackupDirectory backups(tree / "new"); }
  struct stat st;
  ASSERT_EQ(::lstat((tree / "new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(PathExists(tree / "new/manifest"));
  EXPECT_TRUE(ReadManifest(tree / "new").empty());
}

TEST(BackupDirectoryTest, ADirectoryWhoseRunKeptNothingServesTheNextRun) {
  TempTree tree;
  // The undo writes through the temporary file in the working directory, which other tests
  // running at the same time share unless each has its own.
  testing::ScopedCwd cwd(tree.path());
  const std::string a = tree.Write("a", "old\n");
  { BackupDirectory nothingKept(tree / "b"); }
  {
    BackupDirectory next(tree / "b");
    // While a run holds it, even an empty manifest is that run's.
    EXPECT_THROW(BackupDirectory(tree / "b"), FileError);
    Replace(next, a, "new\n");
  }
  EXPECT_THROW(BackupDirectory(tree / "b"), FileError);
  ASSERT_EQ(ReadManifest(tree / "b").size(), 1u);
  for (const UndoResult& r : UndoBackup(tree / "b")) {
    EXPECT_EQ(r.outcome, UndoOutcome::kRestored) << r.path;
  }
  EXPECT_EQ(ReadFile(a), "old\n");
}

// The manifest's writes (the header, then a line a file): the `cut`-th is written half, and the
// rest of it fails as a full disk would.
class CutManifestWrite : public CommitCalls {
 public:
  explicit CutManifestWrite(int cut) : cut_(cut) {}
  ssize_t Write(int fd, const void* data, std::size_t size) const override {
    ++writes_;
    if (writes_ == cut_) return CommitCalls::Write(fd, data, size / 2);
    if (writes_ > cut_) {
      errno = ENOSPC;
      return -1;
    }
    return CommitCalls::Write(fd, data, size);
  }

 private:
  const int cut_;
  mutable int writes_ = 0;
};

// A line the disk could not take whole is taken back: the manifest stays one that the undo
// takes, and it puts back the files before it.
// kill -9 between making the manifest and writing its header leaves it empty or cut short: no
// file was replaced, so the undo has nothing to do and the next run takes the directory over.
TEST(BackupDirectoryTest, AManifestKilledBeforeItsHeaderListsNothing) {
  TempTree tree;
  testing::ScopedCwd cwd(tree.path());
  const std::string a = tree.Write("a", "old\n");
  for (const std::string cut : {"", "mirevo backup"}) {
    std::filesystem::remove_all(tree / "b");
    { BackupDirectory made(tree / "b"); }
    WriteFile(tree / "b/manifest", cut);
    EXPECT_TRUE(UndoBackup(tree / "b").empty()) << '"' << cut << '"';
    {
      BackupDirectory next(tree / "b");
      Replace(next, a, "new\n");
    }
    ASSERT_EQ(ReadManifest(tree / "b").size(), 1u) << '"' << cut << '"';
    for (const UndoResult& r : UndoBackup(tree / "b")) {
      EXPECT_EQ(r.outcome, UndoOutcome::kRestored) << r.path;
    }
    EXPECT_EQ(ReadFile(a), "old\n");
  }
}

TEST(BackupDirectoryTest, ALineCutByAFullDiskIsTakenBack) {
  TempTree tree;
  const std::string a = tree.Write("a", "old a\n");
  const std::string b = tree.Write("b", "old b\n");
  const CutManifestWrite calls(3);
  {
    BackupDirectory backups(tree / "backup", &calls);
    Replace(backups, a, "new a\n");
    EXPECT_THROW(Replace(backups, b, "new b\n"), FileError);
  }
  EXPECT_EQ(ReadManifest(tree / "backup").size(), 1u);
  UndoBackup(tree / "backup");
  EXPECT_EQ(ReadFile(a), "old a\n");
  EXPECT_EQ(ReadFile(b), "old b\n");
}

TEST(BackupDirectoryTest, KeepsALinkWhereThatIsSafeAndACopyOtherwise) {
  TempTree tree;
  const std::string single = tree.Write("single.txt", "one\n");
  const std::string linked = tree.Write("linked.txt", "two\n");
  ASSERT_EQ(::link(linked.c_str(), (tree / "other-name").c_str()), 0);
  const ino_t singleInode = Inode(single);
  const ino_t linkedInode = Inode(linked);
  BackupDirectory backups(tree / "b");
  Replace(backups, single, "ONE\n");
  Replace(backups, linked, "TWO\n");
  const std::vector<ManifestEntry> entries = ReadManifest(tree / "b");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, single);
  EXPECT_EQ(entries[0].written, FingerprintOf("ONE\n"));
  EXPECT_EQ(Inode(tree / ("b/" + entries[0].backupName)), singleInode);
  // The other name may be edited in place later; the backup must not change with it.
  EXPECT_NE(Inode(tree / ("b/" + entries[1].backupName)), linkedInode);
  EXPECT_EQ(ReadFile(tree / ("b/" + entries[1].backupName)), "two\n");
}

TEST(UndoTest, PutsBackOriginalsOnceAndThenChangesNothing) {
  TempTree tree;
  // The undo writes through the temporary file in the working directory, which other tests
  // running at the same time share unless each has its own.
  testing::ScopedCwd cwd(tree.path());
  const std::string a = tree.Write("a.txt", "alpha\n");
  const std::string b = tree.Write("sub dir/b\tname.txt", "beta\n");
  ASSERT_EQ(::chmod(b.c_str(), 0640), 0);
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), past, 0), 0);
  {
    BackupDirectory backups(tree / "b");
    Replace(backups, a, "ALPHA\n");
    Replace(backups, b, "BETA\n");
  }
  std::vector<UndoResult> results = UndoBackup(tree / "b");
  ASSERT_EQ(results.size(), 2u);
  for (const UndoResult& r : results) EXPECT_EQ(r.outcome, UndoOutcome::kRestored) << r.path;
  EXPECT_EQ(ReadFile(a), "alpha\n");
  EXPECT_EQ(ReadFile(b), "beta\n");
  struct stat st;
  ASSERT_EQ(::stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new time, as for any edit: a build that saw the run's content must see this one as newer.
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);

  const ino_t before = Inode(a);
  results = UndoBackup(tree / "b");
  for (const UndoResult& r : results) EXPECT_EQ(r.outcome, UndoOutcome::kAlreadyOriginal) << r.path;
  EXPECT_EQ(Inode(a), before);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mirevo-undo-")) << entry.path();
  }
}

TEST(UndoTest, LeavesAloneWhatChangedSince) {
  TempTree tree;
  // The undo writes through the temporary file in the working directory, which other tests
  // running at the same time share unless each has its own.
  testing::ScopedCwd cwd(tree.path());
  const std::string names[] = {"edited", "replaced", "removed", "now-a-dir", "now-a-link", "same"};
  {
    BackupDirectory backups(tree / "b");
    for (const std::string& name : names) {
      tree.Write(name, "old " + name + "\n");
      Replace(backups, tree / name, "new " + name + "\n");
    }
  }
  {
    const int fd = ::open((tree / "edited").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "more\n", 5), 5);  // in place: same inode
    ::close(fd);
  }
  WriteFile(tree / "replaced.tmp", "someone else's\n");
  ASSERT_EQ(::rename((tree / "replaced.tmp").c_str(), (tree / "replaced").c_str()), 0);
  ASSERT_EQ(::unlink((tree / "removed").c_str()), 0);
  ASSERT_EQ(::unlink((tree / "now-a-dir").c_str()), 0);
  tree.MakeDir("now-a-dir");
  ASSERT_EQ(::unlink((tree / "now-a-link").c_str()), 0);
  ASSERT_EQ(::symlink("same", (tree / "now-a-link").c_str()), 0);
  // An editor that saved the very content the run wrote: still the run's content, so undone.
  WriteFile(tree / "same.tmp", "new same\n");
  ASSERT_EQ(::rename((tree / "same.tmp").c_str(), (tree / "same").c_str()), 0);

  const std::vector<UndoResult> results = UndoBackup(tree / "b");
  ASSERT_EQ(results.size(), 6u);
  const UndoOutcome expected[] = {UndoOutcome::kRestored,       UndoOutcome::kNotRegularFile,
                                  UndoOutcome::kNotRegularFile, UndoOutcome::kMissing,
                                  UndoOutcome::kChangedSince,   UndoOutcome::kChangedSince};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].outcome, expected[i]) << results[i].path;
  }
  EXPECT_EQ(ReadFile(tree / "edited"), "new edited\nmore\n");
  EXPECT_EQ(ReadFile(tree / "replaced"), "someone else's\n");
  EXPECT_EQ(ReadFile(tree / "same"), "old same\n");
}

// A directory on the way swapped after the run for a link to a copy of itself, or for a file:
// nothing is written behind it.
TEST(UndoTest, FollowsNoLinkOnTheWayToAFile) {
  const struct {
    const char* swap;
    const char* reason;
  } cases[] = {{"link", "symbolic link"}, {"file", "not a directory"}};
  for (const auto& c : cases) {
    TempTree tree;
    // The undo writes through the temporary file in the working directory, which other tests
    // running at the same time share unless each has its own.
    testing::ScopedCwd cwd(tree.path());
    const std::string a = tree.Write("dir/sub/a", "old\n");
    {
      BackupDirectory backups(tree / "b");
      Replace(backups, a, "new\n");
    }
    ASSERT_EQ(::rename((tree / "dir").c_str(), (tree / "moved").c_str()), 0);
    if (c.swap == std::string("link")) {
      ASSERT_EQ(::symlink((tree / "moved").c_str(), (tree / "dir").c_str()), 0);
    } else {
      WriteFile(tree / "dir", "x");
    }
    const std::vector<UndoResult> results = UndoBackup(tree / "b");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, a);
    EXPECT_EQ(results[0].outcome, UndoOutcome::kRefused) << c.swap;
    EXPECT_NE(results[0].reason.find(c.reason), std::string::npos) << results[0].reason;
    EXPECT_NE(results[0].reason.find(tree / "dir"), std::string::npos) << results[0].reason;
    EXPECT_EQ(ReadFile(tree / "moved/sub/a"), "new\n") << c.swap;
  }
}

// A backup that no longer holds the original the run kept reaches no file: the line names
// another file's backup, the backup was edited, cut short, or replaced by a link to a file that
// holds the original.
TEST(UndoTest, PutsBackOnlyABackupThatHoldsTheOriginal) {
  const struct {
    const char* damage;
    std::function<void(const TempTree&, const std::string&)> apply;
  } cases[] = {
      {"names another file's backup",
       [](const TempTree& tree, const std::string& name) {
         const std::string manifest = ReadFile(tree / "b/manifest");
         const std::size_t at = manifest.find("\n" + name + " ");
         ASSERT_NE(at, std::string::npos);
         const std::string other = name == "000001" ? "000002" : "000001";
         WriteFile(tree / "b/manifest",
                   manifest.substr(0, at + 1) + other + manifest.substr(at + 1 + name.size()));
       }},
      {"edited, same size",
       [](const TempTree& tree, const std::string& name) {
         WriteFile(tree / ("b/" + name), "OLD\n");
       }},
      {"cut short",
       [](const TempTree& tree, const std::string& name) {
         ASSERT_EQ(::truncate((tree / ("b/" + name)).c_str(), 2), 0);
       }},
      {"a link to the original",
       [](const TempTree& tree, const std::string& name) {
         const std::string copy = tree.Write("copy", "old\n");
         ASSERT_EQ(::unlink((tree / ("b/" + name)).c_str()), 0);
         ASSERT_EQ(::symlink(copy.c_str(), (tree / ("b/" + name)).c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    TempTree tree;
    // The undo writes through the temporary file in the working directory, which other tests
    // running at the same time share unless each has its own.
    testing::ScopedCwd cwd(tree.path());
    const std::string a = tree.Write("a", "old\n");
    const std::string other = tree.Write("other", "other\n");
    {
      BackupDirectory backups(tree / "b");
      Replace(backups, a, "new\n");
      Replace(backups, other, "new\n");
    }
    c.apply(tree, ReadManifest(tree / "b")[0].backupName);
    const std::vector<UndoResult> results = UndoBackup(tree / "b");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].path, a);
    EXPECT_EQ(results[1].outcome, UndoOutcome::kRefused) << c.damage;
    EXPECT_NE(results[1].reason.find("backup directory"), std::string::npos) << results[1].reason;
    EXPECT_EQ(ReadFile(a), "new\n") << c.damage;
  }
}

TEST(UndoTest, RefusesAManifestOfAnEarlierVersion) {
  TempTree tree;
  const std::string a = tree.Write("a", "new\n");
  tree.Write("b/000001", "old\n");
  ASSERT_EQ(::chmod((tree / "b").c_str(), 0700), 0);
  WriteFile(tree / "b/manifest", "mirevo backup manifest 1\n000001 644 0 0 4 " +
                                     std::string("aee8fc1a9ec4ba6c ") + a + "\n");
  try {
    UndoBackup(tree / "b");
    ADD_FAILURE() << "an old manifest was undone";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("earlier version"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFile(a), "new\n");
}

// A manifest that may not name every file the run replaced is refused whole, with the line that
// is wrong, rather than undone in part or passed over in silence.
TEST(UndoTest, ADamagedManifestIsRefusedAndChangesNothing) {
  TempTree tree;
  const std::string a = tree.Write("a", "old\n");
  {
    BackupDirectory backups(tree / "b");
    Replace(backups, a, "new\n");
  }
  const std::string manifest = ReadFile(tree / "b/manifest");
  const struct {
    const char* what;
    std::string text;
    const char* words;
  } cut[] = {
      {"a last line cut short", manifest + "000002 644 0 0 4 0123", "line 3 is cut short"},
      {"only the last line end missing", manifest.substr(0, manifest.size() - 1),
       "line 2 is cut short"},
      {"a line that does not parse", manifest + "000002 644 0 0 4 0123 relative/path\n",
       "line 3 is damaged"},
  };
  for (const auto& c : cut) {
    WriteFile(tree / "b/manifest", c.text);
    for (const auto& undo : {std::function<void()>([&] { UndoBackup(tree / "b"); }),
                             std::function<void()>([&] { ReadManifest(tree / "b"); })}) {
      try {
        undo();
        ADD_FAILURE() << c.what << ": taken as a manifest";
      } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos)
            << c.what << ": " << error.what();
      }
    }
    EXPECT_EQ(ReadFile(a), "new\n") << c.what;
  }
  // A backup named other than the run names them, or a path with steps a run never writes.
  const std::size_t nameEnd = manifest.find(' ', manifest.find('\n') + 1);
  const std::string header = manifest.substr(0, manifest.find('\n') + 1);
  const std::string fields = manifest.substr(nameEnd, manifest.rfind(' ' + a) - nameEnd + 1);
  const struct {
    std::string name, path;
  } damaged[] = {{"manifest", a},       {"..", a},
                 {"000001/", a},        {"-1", a},
                 {"000001", "/a/../a"}, {"000001", tree / "./a"},
                 {"000001", "//a"},     {"000001", tree / "a/"}};
  for (const auto& d : damaged) {
    WriteFile(tree / "b/manifest", header + d.name + fields + d.path + "\n");
    EXPECT_THROW(UndoBackup(tree / "b"), FileError) << d.name << " " << d.path;
  }
  EXPECT_EQ(ReadFile(a), "new\n");
}

TEST(UndoTest, RefusesAManifestOthersMayWrite) {
  TempTree tree;
  { BackupDirectory backups(tree / "b"); }
  ASSERT_EQ(::chmod((tree / "b/manifest").c_str(), 0620), 0);
  EXPECT_THROW(UndoBackup(tree / "b"), FileError);
  EXPECT_THROW(UndoBackup(tree / "missing"), FileError);
}

// A FIFO where the manifest belongs is refused at once: an open that waited for a writer would
// hang the undo, and the desktop that looks for its last run.
TEST(UndoTest, RefusesAManifestThatIsNoPlainFile) {
  TempTree tree;
  ASSERT_EQ(::chmod(tree.MakeDir("b").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((tree / "b/manifest").c_str(), 0600), 0);
  EXPECT_THROW(ReadManifest(tree / "b"), FileError);
  EXPECT_THROW(UndoBackup(tree / "b"), FileError);
  // Nor may a run take it over.
  EXPECT_TRUE(HoldsBackupsOfARun(tree / "b"));
}

TEST(UndoTest, WaitsForNoRunThatStillHoldsTheDirectory) {
  TempTree tree;
  BackupDirectory running(tree / "b");
  try {
    UndoBackup(tree / "b");
    ADD_FAILURE() << "undo ran beside the run";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("a run or another undo is using it"),
              std::string::npos)
        << error.what();
  }
}

// The hooks as a run uses them: the engine's tee and its call just before each replacement.
TEST(RunBackupTest, RecordsWhatTheEngineWroteAndUndoesIt) {
  TempTree tree;
  testing::ScopedCwd cwd(tree.path());
  const std::string big = tree.Write("big.txt", std::string(3 << 20, 'a') + "cat");
  const std::string same = tree.Write("same.txt", "no match\n");
  const std::string small = tree.Write("small.txt", "a cat\n");
  PairList pairs;
  pairs.Add("cat", "dog");
  {
    RunBackup backup(tree / "b");
    backup.Open();
    RewriteOptions options;
    options.tee = &backup;
    options.beforeReplace = [&](const ReplaceMoment& moment) { backup.BeforeReplace(moment); };
    for (const std::string& path : {big, same, small}) {
      ReplaceInFile(path, pairs, options);
      backup.FileDone();
    }
  }
  const std::vector<ManifestEntry> entries = ReadManifest(tree / "b");
  ASSERT_EQ(entries.size(), 2u);  // the unchanged file is not replaced, so not kept
  EXPECT_EQ(entries[0].written, FingerprintOf(std::string(3 << 20, 'a') + "dog"));
  EXPECT_EQ(entries[1].written, FingerprintOf("a dog\n"));
  for (const UndoResult& r : UndoBackup(tree / "b")) {
    EXPECT_EQ(r.outcome, UndoOutcome::kRestored) << r.path;
  }
  EXPECT_EQ(ReadFile(small), "a cat\n");
  EXPECT_EQ(ReadFile(big), std::string(3 << 20, 'a') + "cat");
}

}  // namespace
}  // namespace mirevo
