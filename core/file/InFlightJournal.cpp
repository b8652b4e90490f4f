#include "core/file/InFlightJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/base/Path.h"
#include "core/file/Fingerprint.h"

namespace mirevo {

namespace {

constexpr char kHeader[] = "mirevo journal 2 ";
constexpr std::string_view kSiblingPrefix = ".mirevo-new-";
constexpr std::size_t kSiblingLetters = 6;
// A record names two paths of at most PATH_MAX bytes, each escaped to at most three times that.
constexpr std::size_t kLongestRecord = 64 << 10;

std::uint64_t Checksum(std::string_view body) {
  Fingerprinter fingerprinter;
  fingerprinter.Write(body.data(), body.size());
  return fingerprinter.Result().hash;
}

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

// Whether `file` was last written after `journal`: complete new content is written before it is
// recorded, so a later time is a write since (or a new file under a freed inode).
bool WrittenAfter(const struct stat& file, const struct stat& journal) {
  const struct timespec& a = file.st_mtim;
  const struct timespec& b = journal.st_mtim;
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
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
                                   const struct stat& file, std::uint64_t size) {
  Write(target, sibling, /*copy=*/false, &file, size);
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
  char fields[96];
  std::snprintf(fields, sizeof fields, "%s %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
                copy ? "copy" : "placed",
                static_cast<std::uint64_t>(file != nullptr ? file->st_dev : 0),
                static_cast<std::uint64_t>(file != nullptr ? file->st_ino : 0), size);
  const std::string body = fields + EscapeLine(JoinPath(directory, std::string(sibling))) + "\n" +
                           EscapeLine(absolute) + "\n";
  char head[64];
  std::snprintf(head, sizeof head, "%s%zu %016" PRIx64 "\n", kHeader, body.size(), Checksum(body));
  // Over the last record, whatever stood after it: the length and checksum tell where it ends.
  const std::string record = head + body;
  if (record.size() > kLongestRecord) return;
  ssize_t done;
  do {
    done = ::pwrite(fd_.get(), record.data(), record.size(), 0);
  } while (done < 0 && errno == EINTR);
}

// A file the record names is taken back only where it is still the one the run left: the same
// device and inode with no other name, and, for a complete file, the same size and no write
// after the record's; a copy cut short is the run's own as well, being no larger than it would
// have grown.
void InFlightJournal::Settle(std::string_view record) {
  std::string_view text = record;
  const std::string head(NextLine(text));
  std::size_t length = 0;
  std::uint64_t checksum = 0;
  if (!head.starts_with(kHeader) ||
      std::sscanf(head.c_str() + sizeof kHeader - 1, "%zu %" SCNx64, &length, &checksum) != 2 ||
      length > text.size() || Checksum(text.substr(0, length)) != checksum) {
    return;  // no record, or one a kill cut short before its file was made
  }
  text = text.substr(0, length);
  const std::string fieldLine(NextLine(text));
  const std::string_view siblingLine = NextLine(text);
  const std::string_view targetLine = NextLine(text);
  char kind[8];
  std::uint64_t device, inode, size;
  StrayFile stray;
  if (std::sscanf(fieldLine.c_str(), "%7s %" SCNu64 " %" SCNu64 " %" SCNu64, kind, &device, &inode,
                  &size) != 4 ||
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
                  : static_cast<std::uint64_t>(st.st_size) != size || WrittenAfter(st, state_)) {
    stray.reason = "it changed after that run";
  } else if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
    stray.reason = std::string("it cannot be removed (") + std::strerror(errno) + ")";
  } else {
    stray.takenBack = true;
  }
  found_.push_back(std::move(stray));
}

}  // namespace mirevo
