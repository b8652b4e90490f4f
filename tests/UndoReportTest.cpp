/*
 * Checks what undoing a run reports and restores. The test plays the run itself: it keeps two
 * originals in a backup directory, replaces both files, then edits one so that it no longer
 * matches the recorded fingerprint. Capture then runs the undo and returns its messages, and the
 * steps build on each other's files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/UndoReport.h"
#include "core/backup/Backup.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;

std::string Capture(const std::string& directory, bool summary, ExitStatus& status) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* err = ::open_memstream(&data, &size);
  status = UndoFromDirectory(directory, err, summary);
  // Closing flushes the stream and settles data and size, so both are read only afterwards; the
  // buffer is then ours to free.
  std::fclose(err);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(UndoReportTest, NamesWhatWasLeftAloneAndFailsForIt) {
  TempTree tree;
  const std::string kept = tree.Write("kept", "old\n");
  const std::string edited = tree.Write("edi\x1b[2Jted", "old\n");
  {
    BackupDirectory backups(tree / "b");
    for (const std::string& path : {kept, edited}) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      Fingerprinter written;
      // Fingerprints the content about to be installed, so undo can later tell the run's output
      // from a user's edit.
      written.Write("new\n", 4);
      backups.Keep(path, fd, st, written.Result());
      ::close(fd);
      WriteFile(path + ".new", "new\n");
      ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    }
  }
  WriteFile(edited, "mine\n");
  ExitStatus status;
  {
    // Named as the run names them: from the working directory, where they lie below it; and the
    // original of the file left alone is where it was kept.
    const testing::ScopedCwd cwd(tree.path());
    EXPECT_EQ(Capture("b", false, status),
              "mirevo: left 'edi\\x1b[2Jted' alone: it changed after the run; its original is in "
              "'b/000002'.\n"
              "mirevo: undo: 1 file put back, 0 files held the original already, 1 file left "
              "alone\n");
  }
  EXPECT_EQ(status, ExitStatus::kFileError);
  EXPECT_EQ(ReadFile(kept), "old\n");
  EXPECT_EQ(ReadFile(edited), "mine\n");

  // With the original content back by hand, nothing is left alone, so undo succeeds silently.
  WriteFile(edited, "old\n");
  EXPECT_EQ(Capture(tree / "b", false, status), "");
  EXPECT_EQ(status, ExitStatus::kSuccess);
  // rfind from position 0 tests for a prefix, since the temporary path varies.
  EXPECT_EQ(Capture(tree / "missing", false, status).rfind("mirevo: cannot open '", 0), 0u);
  EXPECT_EQ(status, ExitStatus::kUsage);
}

}  // namespace
}  // namespace mirevo
