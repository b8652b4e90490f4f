/*
 * Pins down how the text of a pair file becomes search and replacement strings, and how a file
 * that cannot be opened or read is reported. One table of inputs goes through ParsePairs as a
 * string and through LoadPairs as a file on disk, so both routes must agree row by row. Results
 * are flattened by ToPairs into plain vectors, which compare and print easily. The remaining tests
 * set line ends and escapes across the edge of a read block, check the line numbers of warnings,
 * and give LoadPairs missing, unreadable and irregular files, where the cause, operation, path or
 * errno value in FileError matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/FileError.h"
#include "core/setup/PairFile.h"
#include "tests/support/TempTree.h"

namespace mirevo {
namespace {

using namespace std::string_literals;
using testing::ScopedCwd;
using testing::TempTree;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Zips the two parallel lists by index, so one comparison covers order, pairing and duplicates.
Pairs ToPairs(const PairList& list) {
  EXPECT_EQ(list.searchStrings.size(), list.replaceStrings.size());
  Pairs pairs;
  // Lists of unequal length have already failed the expectation above, but that does not stop the
  // function; the double bound keeps both indexes in range.
  for (std::size_t i = 0; i < list.size() && i < list.replaceStrings.size(); ++i) {
    pairs.emplace_back(list.searchStrings[i], list.replaceStrings[i]);
  }
  return pairs;
}

// Shows control bytes, so a failing label names its input exactly.
std::string Visible(const std::string& text) {
  // Bytes from 128 up are copied as they are; only 0 to 31 and 127 are escaped.
  std::string out = "\"";
  // Read as unsigned: where char is signed, a byte such as 0xe4 would be negative, pass for a
  // control byte and index kHex below its start.
  for (unsigned char byte : text) {
    if (byte < 32 || byte == 127) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      // Byte 26 comes out as \x1a: 26 >> 4 is 1, and 26 & 15 is 10, the digit 'a'.
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// PairList and ExpandCarets

TEST(PairListTest, AddAppendsInOrder) {
  PairList list;
  EXPECT_TRUE(list.empty());
  list.Add("a", "b");
  // Same search string again, now with an empty replacement: Add neither merges the two nor drops
  // the second.
  list.Add("a", "");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(ToPairs(list), (Pairs{{"a", "b"}, {"a", ""}}));
}

// Carets are used up from left to right. In "^^^n" the first two give one caret and the third
// joins the n to give a line feed. Only lower-case n, f, t and r are escapes; a caret before
// anything else, or at the end, stays as it is.
TEST(ExpandCaretsTest, Table) {
  // std::string and not const char*, so the row with a NUL keeps what follows it.
  const struct {
    std::string input;
    std::string expanded;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"^^", "^"},
      {"^n", "\n"},
      {"^f", "\f"},
      {"^t", "\t"},
      {"^r", "\r"},
      {"^r^n", "\r\n"},
      {"x^ty", "x\ty"},
      {"^N", "^N"},
      {"^T", "^T"},
      {"^x", "^x"},
      {"^ ", "^ "},
      {"^", "^"},
      {"a^", "a^"},
      {"^^n", "^n"},  // the produced caret is not looked at again
      {"^^^n", "^\n"},
      {"^^^", "^^"},
      {"^^^^", "^^"},
      {"^^^^n", "^^n"},
      {"^^t^", "^t^"},
      {"^\n", "^\n"},
      {"a^"s + '\0' + "n", "a^"s + '\0' + "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Visible(c.input));
    // ExpandCarets changes its argument in place, so it gets a copy of the const row.
    std::string text = c.input;
    ExpandCarets(text);
    EXPECT_EQ(text, c.expanded);
  }
}

// ---------------------------------------------------------------------------------------------
// ParsePairs, and the same table through LoadPairs on a real file

struct ParseCase {
  const char* label;
  // Rows with a NUL are written with the s suffix; a plain literal would be cut at that byte.
  std::string content;
  Pairs pairs;
};

// Shared by the ParsePairs and LoadPairs tests. Only spaces separate tokens. A quote counts only
// as the first byte of a token, and the closing quote ends the token even with no space after it:
// "a"b c gives a and b, and c is dropped. A NUL hides the rest of its line, while Ctrl-Z ends the
// whole file.
const std::vector<ParseCase>& ParseCases() {
  // A CR is dropped only when it stands directly before a line feed, and only one of them: "a
  // b\r\r\n" gives the replacement "b\r", and "a b\r" at the end of the file keeps its CR. Line
  // feeds made by ^n are part of the string and do not split the line.
  static const std::vector<ParseCase> cases = {
      {"empty content", "", {}},
      {"one line with line feed", "a b\n", {{"a", "b"}}},
      {"last line without line end", "a b", {{"a", "b"}}},
      {"last line without line end after another", "a b\nc d", {{"a", "b"}, {"c", "d"}}},
      {"line feed endings", "a b\nc d\n", {{"a", "b"}, {"c", "d"}}},
      {"CRLF endings give the same pairs", "a b\r\nc d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"CRLF last line without line end", "a b\r\nc d", {{"a", "b"}, {"c", "d"}}},
      {"three tokens, then an empty line", "a b c\n\n", {{"a", "b"}}},
      {"one token gives an empty replacement", "a\n", {{"a", ""}}},
      {"empty quoted first token gives no pair", "\"\" x\n", {}},
      {"empty quoted second token", "a \"\"\n", {{"a", ""}}},
      {"quoted search keeps its spaces", "\"a b\" c\n", {{"a b", "c"}}},
      {"quoted replacement keeps its spaces", "a \" b c \"\n", {{"a", " b c "}}},
      {"unterminated quote runs to the line end", "\"a b\nc d\n", {{"a b", ""}, {"c", "d"}}},
      {"token glued to a closing quote", "\"a\"b c\n", {{"a", "b"}}},
      {"quote inside a token is ordinary", "a\"b c\n", {{"a\"b", "c"}}},
      {"spaces before the first token", "   a b\n", {{"a", "b"}}},
      {"many spaces between tokens", "a     b   \n", {{"a", "b"}}},
      {"tab before the first token belongs to it", "\ta b\n", {{"\ta", "b"}}},
      {"tab between is not a separator", "a\tb\n", {{"a\tb", ""}}},
      {"escapes for CR LF", "^r^n x\n", {{"\r\n", "x"}}},
      {"escapes in the replacement", "x ^t^f^^\n", {{"x", "\t\f^"}}},
      {"unknown escapes stay", "^N ^q^\n", {{"^N", "^q^"}}},
      {"two carets and n", "^^n x\n", {{"^n", "x"}}},
      {"three carets and n", "^^^n x\n", {{"^\n", "x"}}},
      {"escapes inside quotes", "\"^t a\" b\n", {{"\t a", "b"}}},
      // "\032" is byte 26, Ctrl-Z.
      {"Ctrl-Z in the middle ends the file", "a b\n\032c d\n", {{"a", "b"}}},
      {"Ctrl-Z inside a line ends it and the file", "a b\032c d\ne f\n", {{"a", "b"}}},
      {"Ctrl-Z first", "\032a b\n", {}},
      {"CR inside a line stays", "a\rb c\n", {{"a\rb", "c"}}},
      {"CR at the end of the file stays", "a b\r", {{"a", "b\r"}}},
      {"two CRs before LF: one stays", "a b\r\r\n", {{"a", "b\r"}}},
      {"lone CR line", "\r\n", {}},
      {"CR before Ctrl-Z stays", "a b\r\032", {{"a", "b\r"}}},
      {"duplicates stay in order", "a b\na c\na b\n", {{"a", "b"}, {"a", "c"}, {"a", "b"}}},
      {"NUL ends the usable part", "a\0b c\nd e\n"s, {{"a", ""}, {"d", "e"}}},
      {"NUL then CRLF", "a b\0x\r\n"s, {{"a", "b"}}},
      {"CR before a NUL stays", "a b\r\0\r\n"s, {{"a", "b\r"}}},
      {"NUL first gives no pair", "\0a b\nc d\n"s, {{"c", "d"}}},
      {"NUL in the last line without line end", "a b\nc\0d"s, {{"a", "b"}, {"c", ""}}},
      {"NUL inside an open quote", "\"a\0 b\" c\n"s, {{"a", ""}}},
      {"several empty lines at the end", "a b\n\n\n", {{"a", "b"}}},
      {"empty lines first", "\n\n\r\na b", {{"a", "b"}}},
      {"line of spaces", "   \n", {}},
      {"spaces after the last line feed", "a b\n   ", {{"a", "b"}}},
      {"high bytes pass through", "\xe4\xf6 \xff\x80\n", {{"\xe4\xf6", "\xff\x80"}}},
      {"long line is read whole",
       std::string(5000, 's') + " " + std::string(3000, 'r') + "\n",
       {{std::string(5000, 's'), std::string(3000, 'r')}}},
  };
  return cases;
}

TEST(ParsePairsTest, Table) {
  for (const auto& c : ParseCases()) {
    // Cut to 60 bytes because the longest row holds 8002.
    SCOPED_TRACE(std::string(c.label) + ": " + Visible(c.content.substr(0, 60)));
    EXPECT_EQ(ToPairs(ParsePairs(c.content)), c.pairs);
  }
}

TEST(LoadPairsTest, SameTableFromAFile) {
  TempTree tree;
  for (const auto& c : ParseCases()) {
    SCOPED_TRACE(std::string(c.label) + ": " + Visible(c.content.substr(0, 60)));
    // Each row is written under the same name, so a load must show the content of its own row and
    // nothing left from a longer one.
    const std::string path = tree.Write("pairs.txt", c.content);
    EXPECT_EQ(ToPairs(LoadPairs(path)), c.pairs);
  }
}

// The file is read in blocks of 64 KiB; what falls on either side of a block boundary must not
// change the result.
TEST(LoadPairsTest, BlockBoundaries) {
  // Has to equal the block size LoadPairs reads with. With another size the rows would still pass,
  // but would no longer put anything on a boundary.
  constexpr std::size_t kBlock = 64 * 1024;
  struct BoundaryCase {
    const char* label;
    std::string content;
    Pairs pairs;
  };
  const std::string fill(kBlock - 3, 's');  // "<fill> r" ends one byte before the boundary
  // fill covers offsets 0 to 65532. A space and r take 65533 and 65534, which puts the CR at
  // 65535, the last byte of the block, and the LF at 65536. With "rr" the block is full and Ctrl-Z
  // opens the next one. Two spaces put the caret at 65535 and its n at 65536.
  const BoundaryCase cases[] = {
      {"CR last in a block, LF first in the next", fill + " r\r\nc d\n", {{fill, "r"}, {"c", "d"}}},
      {"Ctrl-Z first in the next block", fill + " rr\032c d\n", {{fill, "rr"}}},
      {"NUL last in a block", fill + " r\0x\ny z\n"s, {{fill, "r"}, {"y", "z"}}},
      {"line over three blocks",
       std::string(3 * kBlock, 'a') + " b\r\nc d",
       {{std::string(3 * kBlock, 'a'), "b"}, {"c", "d"}}},
      {"caret escape split by the boundary", fill + "  ^n\n", {{fill, "\n"}}},
  };
  TempTree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = tree.Write("pairs.txt", c.content);
    EXPECT_EQ(ToPairs(LoadPairs(path)), c.pairs);
    // The same bytes handed over as one string: if only the check above fails, the fault lies in
    // joining the blocks.
    EXPECT_EQ(ToPairs(ParsePairs(c.content)), c.pairs);
  }
}

// The lines the warnings name, where line ends, NULs and a Ctrl-Z could shift the count, and
// the cap that keeps a file of a million bad lines from a million warnings.
TEST(ParsePairsTest, WarningsNameTheirLines) {
  struct WarningCase {
    const char* label;
    std::string content;
    // Counted from 1, in the order of the warnings; empty where none is due.
    std::vector<std::size_t> lines;
    Pairs pairs;
  };
  const WarningCase cases[] = {
      {"CRLF and an empty line", "a b\r\n\r\nc d e\r\n", {3}, {{"a", "b"}, {"c", "d"}}},
      {"a NUL hides what follows it", "a b\0 c\nd e f\n"s, {2}, {{"a", "b"}, {"d", "e"}}},
      {"a Ctrl-Z ends the file mid-line", "a b\nc d e\032f g h\n", {2}, {{"a", "b"}, {"c", "d"}}},
      {"a byte-order mark only at the very start",
       "\xEF\xBB\xBF\xEF\xBB\xBF x\n\xEF\xBB\xBFy z\n",
       {1},
       {{"\xEF\xBB\xBF", "x"}, {"\xEF\xBB\xBFy", "z"}}},
      {"no line end after the last line", "a b\n\"c", {2}, {{"a", "b"}, {"c", ""}}},
      {"'#' alone and as a comment's start",
       "#\n # note\n#x y\n",
       {1, 2},
       {{"#", ""}, {"#", "note"}, {"#x", "y"}}},
      {"'#' quoted is meant", "\"#\" x\n\"#\" \"\"\n", {}, {{"#", "x"}, {"#", ""}}},
      {"a word alone deletes it",
       "teh\n\"a b\"\nx \"\"\n",
       {1, 2},
       {{"teh", ""}, {"a b", ""}, {"x", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PairList list = ParsePairs(c.content);
    EXPECT_EQ(ToPairs(list), c.pairs);
    std::vector<std::size_t> lines;
    for (const PairFileWarning& warning : list.warnings) lines.push_back(warning.line);
    EXPECT_EQ(lines, c.lines);
  }

  // Each line is a valid pair plus one word too many, so it yields both a pair and a warning.
  std::string many;
  for (std::size_t i = 0; i < kPairFileMaxWarnings + 50; ++i) many += "s r ignored\n";
  const PairList list = ParsePairs(many);
  // The cap limits the warnings, not the pairs: every line still counts.
  EXPECT_EQ(list.size(), kPairFileMaxWarnings + 50);
  // The extra entry stands for all the warnings left out. Its line is that of the first one not
  // shown, one past the cap, and its text gives their number, here 50.
  ASSERT_EQ(list.warnings.size(), kPairFileMaxWarnings + 1);
  EXPECT_EQ(list.warnings.back().line, kPairFileMaxWarnings + 1);
  EXPECT_EQ(list.warnings.back().text, "50 more warnings from this line on are not shown");
}

// A file without a single byte is not an error.
TEST(LoadPairsTest, EmptyFileGivesAnEmptyList) {
  TempTree tree;
  EXPECT_TRUE(LoadPairs(tree.Write("empty.txt", "")).empty());
}

TEST(LoadPairsTest, RelativeNameIsOpenedFromTheWorkingDirectory) {
  TempTree tree;
  tree.Write("sub/pairs.txt", "from sub\r\n");
  // Declared after tree, so it is destroyed before the tree is.
  ScopedCwd cwd(tree.path());
  EXPECT_EQ(ToPairs(LoadPairs("sub/pairs.txt")), (Pairs{{"from", "sub"}}));
}

TEST(LoadPairsTest, MissingFileThrows) {
  TempTree tree;
  const std::string path = tree / "missing.txt";
  try {
    LoadPairs(path);
    // FAIL records the failure and returns without throwing, so the catch below does not see it.
    // An exception of another type passes the catch and fails the test through googletest.
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause(), FileErrorCause::kNotFound);
    EXPECT_EQ(error.operation(), FileOperation::kOpen);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.systemError(), ENOENT);
    // The message ends in the C library's own text for ENOENT.
    EXPECT_EQ(std::string(error.what()), "cannot open '" + path + "': No such file or directory");
  }
}

TEST(LoadPairsTest, MissingDirectoryOnTheWayThrowsNotFound) {
  TempTree tree;
  // Going through a regular file fails with ENOTDIR, not ENOENT, and must still be reported as not
  // found.
  const std::string path = tree.Write("file", "x") + "/pairs.txt";  // a file used as a directory
  try {
    LoadPairs(path);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause(), FileErrorCause::kNotFound);
    EXPECT_EQ(error.path(), path);
  }
}

TEST(LoadPairsTest, DirectoryThrows) {
  TempTree tree;
  const std::string path = tree.MakeDir("dir.txt");
  try {
    LoadPairs(path);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause(), FileErrorCause::kNotRegularFile);
    // Linux lets a directory be opened for reading and fails only the read, with EISDIR. The error
    // must still say "cannot open", as for other files that cannot serve as a pair file.
    EXPECT_EQ(error.systemError(), EISDIR);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(std::string(error.what()), "cannot open '" + path + "': Is a directory");
  }
}

TEST(LoadPairsTest, UnreadableFileThrowsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempTree tree;
  const std::string path = tree.Write("secret.txt", "a b\n");
  // Mode 0 shuts out the owner too. The file can still be removed with its tree, since that
  // depends on the permissions of the directory.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  try {
    LoadPairs(path);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(error.cause(), FileErrorCause::kAccessDenied);
    EXPECT_EQ(error.operation(), FileOperation::kOpen);
    EXPECT_EQ(error.systemError(), EACCES);
  }
}

TEST(LoadPairsTest, ReadErrorThrowsAndDoesNotLoop) {
  // Reading /proc/self/mem at offset 0 fails with EIO: an unmapped address.
  const std::string path = "/proc/self/mem";
  // Opened once beforehand, so a system without this file skips the test instead of failing it
  // with an open error.
  const int probe = open(path.c_str(), O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "no " << path;
  close(probe);
  try {
    LoadPairs(path);
    FAIL() << "no FileError";
  } catch (const FileError& error) {
    // The open succeeds, so the failure has to be charged to the read. A loader that retried after
    // every error would hang here.
    EXPECT_EQ(error.operation(), FileOperation::kRead);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.systemError(), EIO);
  }
}

TEST(LoadPairsTest, FifoWithAWriterIsReadToItsEnd) {
  TempTree tree;
  const std::string path = tree / "pairs.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Held open for writing before the load starts, so the load finds a writer and must wait for
  // the data instead of taking the empty pipe for its end.
  const int writer = open(path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // The thread owns the descriptor from here on. Closing it removes the last writing end, which is
  // what gives the reader its end of file; left open, the load would wait forever.
  std::thread feeder([writer] {
    // The pauses give the load time to meet a pipe that is open but empty, first before any data
    // and then between two lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string first = "a b\r\n";
    const std::string second = "c d\n";
    EXPECT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(writer);
  });
  PairList pairs;
  // An exception must not leave the test before join: destroying a std::thread that is still
  // joinable ends the whole process.
  EXPECT_NO_THROW(pairs = LoadPairs(path));
  feeder.join();
  EXPECT_EQ(ToPairs(pairs), (Pairs{{"a", "b"}, {"c", "d"}}));
}

TEST(LoadPairsTest, FifoIsReadAsItsWriterDeliversIt) {
  TempTree tree;
  const std::string path = tree / "pairs.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The writer opens only once the reader is there, and writes in two pieces.
  std::thread writer([&path] {
    // Opening a FIFO for writing only blocks until some reader has it open.
    const int fd = open(path.c_str(), O_WRONLY);
    // Returns from the lambda only, not from the test.
    ASSERT_GE(fd, 0);
    // The cut falls inside the second line, "c" and then " d\n", so a short read may end neither
    // the line nor the file.
    EXPECT_EQ(write(fd, "a b\nc", 5), 5);
    EXPECT_EQ(write(fd, " d\n", 3), 3);
    close(fd);
  });
  EXPECT_EQ(ToPairs(LoadPairs(path)), (Pairs{{"a", "b"}, {"c", "d"}}));
  writer.join();
}

}  // namespace
}  // namespace mirevo
