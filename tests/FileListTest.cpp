/*
 * Sends byte strings through a real pipe to ReadFileList and compares the names that come back,
 * both for line feeds and for NUL as the separator. The writing is done on a second thread,
 * because a pipe has limited room and a write beyond it blocks until the other end is read. The
 * refusal tests look for a fragment of the FileError text, so the rest of the wording can change
 * freely.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/setup/FileList.h"

namespace mirevo {
namespace {

// The names read from a pipe fed `content` in one write.
std::vector<std::string> Read(const std::string& content, bool nulSeparated) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  FileDescriptor reader(ends[0]);
  std::thread writer([&content, fd = ends[1]] {
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Closing the write end gives the reader its end of file; while it stays open, a read on the
    // drained pipe would wait.
    close(fd);
  });
  std::vector<std::string> names;
  try {
    names = ReadFileList(reader.get(), "list", nulSeparated);
  } catch (...) {
    // A std::thread destroyed while still joinable ends the process, so the join comes before the
    // exception leaves.
    writer.join();
    throw;
  }
  writer.join();
  return names;
}

TEST(FileListTest, NamesKeepEveryByteAndEmptyOnesAreSkipped) {
  struct Case {
    const char* label;
    std::string content;
    bool nulSeparated;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"lines", "a.c\nsub/b c.h\n", false, {"a.c", "sub/b c.h"}},
      {"no last line feed", "a\nb", false, {"a", "b"}},
      {"empty lines", "\n\na\n\n\nb\n\n", false, {"a", "b"}},
      {"a carriage return is a byte of the name", "a\r\n", false, {"a\r"}},
      {"NUL-separated, with line feeds and odd bytes",
       std::string("new\nline\0-dash\0\xff\xfe\0\0 lead space\0", 30),
       true,
       {"new\nline", "-dash", "\xff\xfe", " lead space"}},
      {"nothing", "", false, {}},
      {"only separators", std::string("\0\0", 2), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Read(c.content, c.nulSeparated), c.names);
  }
}

TEST(FileListTest, ANulInALineListAsksForMinusZero) {
  try {
    Read(std::string("a\0b\0", 4), false);
    ADD_FAILURE() << "a NUL-separated list was read as lines";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("give -0"), std::string::npos) << error.what();
  }
}

TEST(FileListTest, AListPastTheLimitIsRefused) {
  // An endless pipe: the writer stops once the reader has gone (EPIPE, not the signal).
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FileDescriptor reader(ends[0]);
  std::thread writer([fd = ends[1]] {
    const std::string block(1 << 16, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  });
  try {
    ReadFileList(reader.get(), "-", false);
    ADD_FAILURE() << "an endless list was read";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("past 256 MiB"), std::string::npos) << error.what();
  }
  // The read end has to go before the join: a writer blocked on a full pipe returns from write
  // only once no reader is left.
  reader = FileDescriptor();
  writer.join();
  // The signal disposition belongs to the whole process, so the old one is put back for later
  // tests.
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace mirevo
