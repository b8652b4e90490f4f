/*
 * Turns the results of a run, file by file, into JSON records, diffs or dry-run lines, and adds
 * them up for a closing summary. For a diff, a file's new content has to go through the tee before
 * the file is reported done; it is then compared with what is on disk and dropped to make room for
 * the next file. The report's output passes through one function that remembers the first write
 * error, and a lost file record ends the run by an exception. The free functions word warnings,
 * counts and summaries.
 */
#include "app/RunReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/Sanitize.h"
#include "core/base/Path.h"
#include "core/report/UnifiedDiff.h"
#include "core/setup/CommandLine.h"

namespace mirevo {

// Keeps a file's new content for its diff, up to one byte past the limit so an oversized one is
// told apart.
class RunReport::Collector : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    // The inner minimum keeps the unsigned subtraction from wrapping; once the content is full,
    // room is 0 and later pieces are dropped. With one byte left below the limit, a piece of 5
    // bytes has room for 2 and leaves the content one past the limit.
    const std::size_t room = kDiffSizeLimit + 1 - std::min(content.size(), kDiffSizeLimit + 1);
    content.append(data, std::min(size, room));
  }
  std::string content;
};

namespace {

// Up to `limit` + 1 bytes of the file at `path`; false when it cannot be read.
bool ReadUpTo(const std::string& path, std::size_t limit, std::string& content) {
  // O_NOFOLLOW makes the open fail where the last component is a symbolic link, and O_NONBLOCK
  // keeps it from waiting for a writer if the name is now a FIFO.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // A preview should not even mark the file as read; only its owner may ask for that.
  int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kFlags);
  if (fd < 0) return false;
  content.clear();
  char buffer[64 << 10];
  bool ok = true;
  // A read brings up to 64 KiB, so the content can end well past the limit; callers may rely only
  // on its being longer than the limit.
  while (content.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file, a negative result an error; after an error the content holds
      // just the part read so far.
      ok = got == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return ok;
}

// The file's absolute name with its directory resolved, as diff headers compare it with the
// working directory (which the system gives resolved).
std::string ResolvedPath(const std::string& path, const std::string& workingDirectory) {
  std::string absolute = path.starts_with('/') ? path : JoinPath(workingDirectory, path);
  const PathParts parts = SplitLastComponent(absolute);
  // Only the directory is resolved, so a last component that is a link keeps its own name. With a
  // null buffer realpath allocates the result, which has to be freed once copied.
  char* resolved = ::realpath(std::string(parts.directory).c_str(), nullptr);
  if (resolved == nullptr) return absolute;
  std::string full = JoinPath(resolved, std::string(parts.name));
  std::free(resolved);
  return full;
}

}  // namespace

// Reads the old content from `path` at the time of the call, so the file must not have been
// rewritten yet.
std::string FileDiffText(const std::string& path, const std::string& newContent,
                         const ReportOptions& options) {
  const std::string name =
      DiffName(ResolvedPath(path, options.workingDirectory), options.workingDirectory);
  std::string before;
  const bool newTooLarge = newContent.size() > kDiffSizeLimit;
  // New content over the limit settles the outcome, so the old file is not opened at all.
  const bool readAgain = !newTooLarge && ReadUpTo(path, kDiffSizeLimit, before);
  std::string text;
  if (newTooLarge || (readAgain && before.size() > kDiffSizeLimit)) {
    text = DiffTooLargeNotice(name);
    // The last byte is cut off and a newline added after the escaping, so the line end itself is
    // not escaped.
    if (options.terminal) text = SanitizeForDisplay(text.substr(0, text.size() - 1)) + "\n";
  } else if (!readAgain) {
    // Gone or unreadable since its pass: only the counts are known.
    text = "Changes to a/" + SanitizeForDisplay(name) + " not shown: it cannot be read again\n";
  } else {
    // A terminal sees the one escaping of names and text everywhere else; a pipe or a file
    // gets the bytes that patch needs.
    AppendUnifiedDiff(text, name, before, newContent,
                      DiffOptions{.color = options.color,
                                  .escape = options.terminal ? SanitizeForDisplay : nullptr});
  }
  return text;
}

RunReport::RunReport(std::FILE* out, const ReportOptions& options, const PairList& pairs)
    : out_(out), options_(options), pairs_(pairs) {
  if (options_.diff) options_.dryRun = true;
  totals_.dryRun = options_.dryRun;
  totals_.replacements.assign(pairs.size(), 0);
  // The collector exists for diffs alone; in other modes tee() returns null.
  if (options_.diff) collector_ = std::make_unique<Collector>();
}

// Defined here because the unique pointer can destroy a Collector only where that class is
// complete.
RunReport::~RunReport() = default;

ByteSink* RunReport::tee() { return collector_.get(); }

// JSON gets a record for unchanged files too, while a diff or a dry run speaks of changed ones
// only. An ordinary run leaves the text empty and writes nothing.
void RunReport::FileDone(const std::string& path, const std::vector<std::uint64_t>& replacements,
                         bool changed) {
  ++totals_.files;
  if (changed) ++totals_.changed;
  for (std::size_t i = 0; i < replacements.size() && i < totals_.replacements.size(); ++i) {
    totals_.replacements[i] += replacements[i];
  }
  std::string text;
  if (options_.json) {
    text =
        JsonFileRecord(path, replacements, changed, DisplayPath(path, options_.workingDirectory));
  } else if (options_.diff) {
    if (changed) text = FileDiffText(path, collector_->content, options_);
  } else if (options_.dryRun && changed) {
    std::uint64_t total = 0;
    std::string perPair;
    // Counts of 2, 0 and 1200 for pairs searching a, b and c give "name: 1,202 replacements: 'a'
    // 2, 'c' 1,200".
    for (std::size_t i = 0; i < replacements.size() && i < pairs_.size(); ++i) {
      total += replacements[i];
      if (replacements[i] == 0) continue;
      perPair += perPair.empty() ? ": '" : ", '";
      perPair += SanitizeForDisplay(pairs_.searchStrings[i]) + "' " + GroupDigits(replacements[i]);
    }
    text = SanitizeForDisplay(DisplayPath(path, options_.workingDirectory)) + ": " +
           CountOf(total, "replacement", "replacements") + perPair + "\n";
  }
  // Emptied for unchanged files as well, or their content would run into the next file's diff.
  if (collector_ != nullptr) collector_->content.clear();
  // A record that cannot be written stops the run before the next file: nothing goes on that
  // nobody hears of.
  if (!text.empty() && !Emit(text)) throw RunInterrupted();
}

void RunReport::LeftOutBinary(const std::string& path) {
  if (options_.json &&
      !Emit(JsonBinaryRecord(path, DisplayPath(path, options_.workingDirectory)))) {
    throw RunInterrupted();
  }
}

// A failed write ends the loop without an exception; the error is kept, so the next file record
// fails and stops the run.
void RunReport::Warnings(const std::vector<PairFileWarning>& warnings) {
  if (!options_.json) return;
  for (const PairFileWarning& warning : warnings) {
    if (!Emit(JsonWarningRecord(warning.line, warning.text, warning.file))) return;
  }
}

void RunReport::Blocked(const std::string& path, const std::string& reason) {
  if (options_.json) Emit(JsonBlockedRecord(path, reason));
}

// Replaces the totals instead of adding to them, and has to come before Finish to show in the
// summary. With no counts found, the totals stay as they are.
void RunReport::Refused(const RunTotals& found) {
  if (found.replacements.empty()) return;
  totals_.files = found.files;
  totals_.changed = 0;
  totals_.replacements = found.replacements;
  totals_.refused = true;
}

void RunReport::Finish(bool complete) {
  totals_.complete = complete;
  if (options_.json) {
    Emit(JsonSummaryRecord(totals_));
  } else if (options_.dryRun && !options_.diff && complete) {
    Emit(SummaryText(totals_) + "\n");
  } else {
    // Writing nothing still flushes the stream, so a late output error is noticed here too.
    Emit({});
  }
}

// After the first failure nothing more is written, so the output cannot resume behind a gap.
// Clearing errno keeps an older value from being taken for this error, and EIO stands in where the
// library sets none.
bool RunReport::Emit(const std::string& text) {
  if (writeError_ != 0) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0) {
    return true;
  }
  writeError_ = errno != 0 ? errno : EIO;
  return false;
}

namespace {

// The warning's own file name wins over `pairFile`, which serves only when the warning names none.
std::string PairFileName(const std::string& pairFile, const PairFileWarning& warning) {
  const std::string& file = warning.file.empty() ? pairFile : warning.file;
  return file == "-" ? "standard input" : file;
}

}  // namespace

std::string PairFileWarningText(const std::string& pairFile, const PairFileWarning& warning) {
  return SanitizeForDisplay(PairFileName(pairFile, warning) + ":" + std::to_string(warning.line) +
                            ": warning: " + warning.text);
}

std::string PairFileWarningsSummary(const std::string& pairFile,
                                    const std::vector<PairFileWarning>& warnings) {
  std::vector<std::string> files;
  for (const PairFileWarning& warning : warnings) {
    std::string name = PairFileName(pairFile, warning);
    // Each name is listed once, in order of first appearance: four warnings from a, b and c read
    // "a, b and c gave 4 warnings".
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
  }
  std::string text;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
    text += SanitizeForDisplay(files[i]);
  }
  return text + " gave " + CountOf(warnings.size(), "warning", "warnings");
}

std::string UnmatchedPairsText(const PairList& pairs,
                               const std::vector<std::uint64_t>& replacements) {
  constexpr std::size_t kLongest = 60;
  // A long list of pairs that found nothing would bury the rest of the output: the first ones
  // are named, the rest counted.
  constexpr std::size_t kNamed = 20;
  std::string list;
  std::size_t unmatched = 0;
  for (std::size_t i = 0; i < pairs.size() && i < replacements.size(); ++i) {
    if (replacements[i] != 0) continue;
    // The count goes up before the test, so pairs beyond the named ones are still counted: 25
    // unmatched pairs give 20 lines and "and 5 more".
    if (++unmatched > kNamed) continue;
    const std::string& search = pairs.searchStrings[i];
    std::string shown = SanitizeForDisplay(search.substr(0, kLongest));
    if (search.size() > kLongest) shown += "...";
    list += "  pair " + std::to_string(i + 1) + ": '" + shown + "'\n";
  }
  if (unmatched == 0) return {};
  if (unmatched > kNamed) list += "  and " + GroupDigits(unmatched - kNamed) + " more\n";
  return "warning: " + GroupDigits(unmatched) + " of " + CountOf(pairs.size(), "pair", "pairs") +
         " matched nothing in any file:\n" + list;
}

std::string GroupDigits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the digits left are a multiple of three: 1234567 gets one with 6 left
    // and one with 3 left, giving 1,234,567. The test on i keeps 123 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string CountOf(std::uint64_t n, const char* one, const char* many) {
  return GroupDigits(n) + " " + (n == 1 ? one : many);
}

std::string SummaryText(const RunTotals& totals) {
  std::uint64_t total = 0;
  for (std::uint64_t n : totals.replacements) total += n;
  // The subtraction is unsigned, so `changed` must not exceed `files`; FileDone raises `changed`
  // only along with `files`, and Refused sets it to 0.
  const std::uint64_t unchanged = totals.files - totals.changed;
  return CountOf(total, "replacement", "replacements") + (totals.dryRun ? " would be made" : "") +
         " in " + CountOf(totals.changed, "file", "files") + ", " +
         CountOf(unchanged, "file", "files") +
         (totals.dryRun ? " would stay unchanged" : " unchanged");
}

}  // namespace mirevo
