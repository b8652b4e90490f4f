#include "core/file/InFlightJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/Path.h"

namespace mirevo {

namespace {

constexpr char kHeader[] = "mirevo journal 1 ";
constexpr std::string_view kSiblingPrefix = ".mirevo-new-";
constexpr std::size_t kSiblingLetters = 6;
// A record names two paths of at most PATH_MAX bytes, each escaped to at most three times that.
constexpr std::size_t kLongestRecord = 64 << 10;

std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    text = {};
    return {};
  }
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

bool SameTime(const struct timespec& a, std::int64_t seconds, long nanoseconds) {
  return a.tv_sec == seconds && a.tv_nsec == nanoseconds;
}

}  // namespace

bool IsSiblingName(std::string_view name) {
  if (name.size() != kSiblingPrefix.size() + kSiblingLetters || !name.starts_with(kSiblingPrefix)) {
    return false;
  }
  for (const char c : name.substr(kSiblingPrefix.size())) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) {
      return false;
    }
  }
  return true;
}

// The name is fixed and the working directory may be shared: nothing planted there is followed,
// written through or removed.
InFlightJournal::InFlightJournal(std::string workingDir) : workingDir_(std::move(workingDir)) {
  FileDescriptor fd(
      ::open(kJournalName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0 || ::fstat(fd.get(), &state_) != 0 || !S_ISREG(state_.st_mode) ||
      state_.st_uid != ::geteuid() || state_.st_nlink != 1) {
    return;
  }
  std::string record;
  const bool read = ReadBlocks(fd.get(), 0, 4096, [&](const char* data, std::size_t size) {
    record.append(data, size);
    return record.size() <= kLongestRecord;
  });
  if (read && !record.empty()) Settle(record);
  if (::ftruncate(fd.get(), 0) != 0) return;
  fd_ = std::move(fd);
}

InFlightJournal::~InFlightJournal() {
  if (fd_.get() < 0) return;
  struct stat named;
  if (::lstat(kJournalName, &named) == 0 && named.st_dev == state_.st_dev &&
      named.st_ino == state_.st_ino) {
    ::unlink(kJournalName);
  }
}

void InFlightJournal::RecordPlaced(const std::string& target, std::string_view sibling,
                                   const struct stat& file) {
  Write(target, sibling, /*copy=*/false, &file, static_cast<std::uint64_t>(file.st_size));
}

void InFlightJournal::RecordCopy(const std::string& target, std::string_view sibling,
                                 std::uint64_t size, const struct stat* made) {
  Write(target, sibling, /*copy=*/true, made, size);
}

void InFlightJournal::Write(const std::string& target, std::string_view sibling, bool copy,
                            const struct stat* file, std::uint64_t size) {
  if (fd_.get() < 0) return;
  const std::string absolute = target.starts_with('/') ? target : JoinPath(workingDir_, target);
  const std::string directory(SplitLastComponent(absolute).directory);
  char fields[128];
  std::snprintf(fields, sizeof fields, "%s %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %ld\n",
                copy ? "copy" : "placed",
                static_cast<std::uint64_t>(file != nullptr ? file->st_dev : 0),
                static_cast<std::uint64_t>(file != nullptr ? file->st_ino : 0), size,
                static_cast<std::int64_t>(file != nullptr ? file->st_mtim.tv_sec : 0),
                file != nullptr ? file->st_mtim.tv_nsec : 0L);
  const std::string body = fields + EscapeLine(JoinPath(directory, std::string(sibling))) + "\n" +
                           EscapeLine(absolute) + "\n";
  // Written over the last record in one write, its length first, so that what a kill leaves is
  // one whole record, whatever stood after it.
  const std::string record = kHeader + std::to_string(body.size()) + "\n" + body;
  if (record.size() > kLongestRecord) return;
  ssize_t done;
  do {
    done = ::pwrite(fd_.get(), record.data(), record.size(), 0);
  } while (done < 0 && errno == EINTR);
}

// A file the record names is taken back only where it is still the one the run left: the same
// device and inode with no other name, and, for a complete file, the same size and modification
// time; a copy cut short is the run's own as well, being no larger than it would have grown.
void InFlightJournal::Settle(std::string_view record) {
  std::string_view text = record;
  const std::string_view head = NextLine(text);
  if (!head.starts_with(kHeader)) return;
  const std::string lengthText(head.substr(sizeof kHeader - 1));
  char* end = nullptr;
  const unsigned long long length = std::strtoull(lengthText.c_str(), &end, 10);
  if (lengthText.empty() || *end != '\0' || length > text.size()) return;
  text = text.substr(0, length);
  const std::string fieldLine(NextLine(text));
  const std::string_view siblingLine = NextLine(text);
  const std::string_view targetLine = NextLine(text);
  char kind[8];
  std::uint64_t device, inode, size;
  std::int64_t seconds;
  long nanoseconds;
  StrayFile stray;
  if (std::sscanf(fieldLine.c_str(), "%7s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %ld",
                  kind, &device, &inode, &size, &seconds, &nanoseconds) != 6 ||
      !UnescapeLine(siblingLine, stray.path) || !UnescapeLine(targetLine, stray.target) ||
      !stray.path.starts_with('/') || !IsSiblingName(SplitLastComponent(stray.path).name)) {
    return;
  }
  const bool copy = std::strcmp(kind, "copy") == 0;
  const PathParts parts = SplitLastComponent(stray.path);
  const std::string name(parts.name);
  const FileDescriptor directory(
      ::open(std::string(parts.directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (directory.get() < 0 ||
      ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Renamed over its target, or removed: nothing is left.
    if (errno == ENOENT || errno == ENOTDIR) return;
    stray.reason = std::string("it cannot be looked at (") + std::strerror(errno) + ")";
  } else if (!S_ISREG(st.st_mode) ||
             (inode != 0 ? st.st_dev != device || st.st_ino != inode
                         : !copy || st.st_uid != ::geteuid() || st.st_size != 0)) {
    stray.reason = "another file has its name now";
  } else if (st.st_nlink != 1) {
    stray.reason = "it has another name now";
  } else if (copy ? static_cast<std::uint64_t>(st.st_size) > size
                  : static_cast<std::uint64_t>(st.st_size) != size ||
                        !SameTime(st.st_mtim, seconds, nanoseconds)) {
    stray.reason = "it changed after that run";
  } else if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
    stray.reason = std::string("it cannot be removed (") + std::strerror(errno) + ")";
  } else {
    stray.takenBack = true;
  }
  found_.push_back(std::move(stray));
}

}  // namespace mirevo
