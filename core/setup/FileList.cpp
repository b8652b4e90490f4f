/*
 * Cuts a byte stream into names at one separator byte, reading it in blocks of 64 KiB.
 * LoadFileList settles which descriptor to read, standard input or a file it opens and checks, and
 * ReadFileList does the rest. A name still unfinished at the end of a block is carried into the
 * next one, so the block boundaries never show in the result. When opening or reading fails, a
 * FileError leaves and no partial list is returned.
 */
#include "core/setup/FileList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"

namespace mirevo {

std::vector<std::string> ReadFileList(int fd, const std::string& name, bool nulSeparated) {
  static_assert(kFileListMaxBytes == 256 << 20, "the message below names the limit");
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  std::string current;
  std::string buffer(64 * 1024, '\0');
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(FileOperation::kRead, name, errno);
    }
    if (count == 0) break;
    read += static_cast<std::uint64_t>(count);
    // Exactly the limit still passes; one byte more throws, before the block is split.
    if (read > kFileListMaxBytes) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, EFBIG, Leftover::kNothing,
                      "the list of files goes on past 256 MiB, the most one run takes; split "
                      "it and run mirevo once for each part");
    }
    const std::string_view got(buffer.data(), static_cast<std::size_t>(count));
    // Without this test, a NUL-separated list free of line feeds would become one long name with
    // NULs inside.
    if (!nulSeparated && got.find('\0') != std::string_view::npos) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, 0, Leftover::kNothing,
                      "the list of files holds a NUL byte, which no file name can: for a "
                      "NUL-separated list (git ls-files -z, find -print0) give -0");
    }
    std::size_t start = 0;
    for (std::size_t end = got.find(separator); end != std::string_view::npos;
         end = got.find(separator, start)) {
      current.append(got.substr(start, end - start));
      if (!current.empty()) names.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next name.
      current.clear();
      start = end + 1;
    }
    // Blocks "src/a" and ".c\nb" give "src/a.c" here, then leave "b" for the end.
    current.append(got.substr(start));
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

std::vector<std::string> LoadFileList(const std::string& name, bool nulSeparated) {
  if (name == "-") return ReadFileList(STDIN_FILENO, name, nulSeparated);
  const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw FileError::FromErrno(FileOperation::kOpen, name, errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw FileError::FromErrno(FileOperation::kCheck, name, errno);
  // A read-only open succeeds on a directory, so it is refused here rather than at the first read.
  if (S_ISDIR(st.st_mode)) throw FileError::FromErrno(FileOperation::kOpen, name, EISDIR);
  return ReadFileList(file.get(), name, nulSeparated);
}

}  // namespace mirevo
