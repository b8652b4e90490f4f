#include "core/setup/PairFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

#include "core/base/FileDescriptor.h"
#include "core/base/FileError.h"
#include "core/setup/CommandLine.h"

namespace mirevo {

void ExpandCarets(std::string& text) {
  static constexpr std::string_view kLetters = "^nftr";
  static constexpr std::string_view kBytes = "^\n\f\t\r";
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in, ++out) {
    char byte = text[in];
    if (byte == '^' && in + 1 < text.size()) {
      const std::size_t escape = kLetters.find(text[in + 1]);
      if (escape != std::string_view::npos) {
        byte = kBytes[escape];
        ++in;  // the letter is consumed; scanning goes on after the produced byte
      }
    }
    text[out] = byte;
  }
  text.resize(out);
}

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfFile = 26;  // Ctrl-Z ends the text
constexpr std::size_t kReadBlockSize = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits pair-file bytes into lines and lines into pairs, fed in chunks of any size, so that a
// content in memory and a file read block by block go through the same rules.
class PairParser {
 public:
  // Takes the next bytes of the file. Bytes after a Ctrl-Z are ignored.
  void Feed(std::string_view chunk) {
    std::size_t position = 0;
    while (position < chunk.size() && !ended_) {
      const char byte = chunk[position];
      if (byte == kLineFeed) {
        EndLine(/*atLineFeed=*/true);
        ++position;
      } else if (byte == kEndOfFile) {
        ended_ = true;
      } else if (afterNul_) {
        ++position;  // after a NUL the rest of the line is not used
      } else if (byte == '\0') {
        afterNul_ = true;
        ++position;
      } else {
        // Take the run of ordinary bytes up to the next byte that means something.
        std::size_t end = position + 1;
        while (end < chunk.size() && chunk[end] != kLineFeed && chunk[end] != kEndOfFile &&
               chunk[end] != '\0') {
          ++end;
        }
        line_.append(chunk.substr(position, end - position));
        position = end;
      }
    }
  }

  // Room for `count` pairs: reserved, not touched, so an estimate too high costs no memory.
  void Reserve(std::size_t count) {
    pairs_.searchStrings.reserve(count);
    pairs_.replaceStrings.reserve(count);
    pairs_.lines.reserve(count);
  }

  // True once a Ctrl-Z was seen: nothing further needs to be read.
  bool ended() const { return ended_; }
  std::size_t pairCount() const { return pairs_.size(); }

  // The end of the file: a last line without a line end gives its pair.
  PairList Finish() {
    EndLine(/*atLineFeed=*/false);
    ended_ = true;
    if (leftOut_ > 0) {
      pairs_.warnings.push_back({firstLeftOut_, std::to_string(leftOut_) +
                                                    " more warnings from this line on are not "
                                                    "shown"});
    }
    return std::move(pairs_);
  }

 private:
  void EndLine(bool atLineFeed) {
    ++lineNumber_;
    // A carriage return directly before the line feed belongs to the line end. After a NUL it
    // is not in `line_`, and a carriage return that ends the usable part stood before the NUL,
    // not before the line feed, so it stays.
    if (atLineFeed && !afterNul_ && !line_.empty() && line_.back() == kCarriageReturn) {
      line_.pop_back();
    }
    // Editors on other systems save a byte-order mark that no search string is meant to begin
    // with; the bytes of the file are taken as they are everywhere else.
    if (lineNumber_ == 1 && line_.starts_with(kByteOrderMark)) {
      line_.erase(0, kByteOrderMark.size());
      Warn("a UTF-8 byte-order mark at the start of the file is skipped");
    }
    if (TakePlainLine()) return;
    std::string search;
    std::string replace;
    const bool searchQuoted = BeginsWithQuote(line_);
    // Only a quoted search string can be empty; an excerpt, since a line may be very long.
    const std::string seen = searchQuoted ? Excerpt(line_) : std::string();
    const bool searchUnclosed = OpensUnclosedQuote(line_);
    if (searchUnclosed) Warn(UnclosedQuote(line_));
    const bool hasSearch = NextToken(line_, search);
    if (OpensUnclosedQuote(line_)) Warn(UnclosedQuote(line_));
    const bool hasReplace = NextToken(line_, replace);
    if (hasSearch && search.empty()) {
      Warn("the search string is empty in '" + seen + "', so the line is passed over");
    }
    if (!searchQuoted && search == "#") {
      // The comment of most other formats; here the stored format reads it as a pair.
      Warn(std::string("'#' is a search string here, not a comment: the line ") +
           (hasReplace ? "replaces every '#' with '" + Excerpt(replace) + "'"
                       : std::string("deletes every '#'")) +
           ". A pair file has no comments, so remove the line, or quote the '#' to keep the "
           "pair: \"#\"" +
           (hasReplace ? " " + Excerpt(replace) : std::string(" \"\"")));
    } else if (!searchQuoted && !hasReplace && search.find('\t') != std::string::npos) {
      Warn("the search string '" + Excerpt(search) +
           "' holds a tab and the line has no replacement, so the line deletes that string; "
           "search and replacement are separated by spaces (a tab in a string is ^t)");
    } else if (hasSearch && !search.empty() && !hasReplace && !searchUnclosed) {
      Warn("the line has no replacement, so it deletes every '" + Excerpt(search) +
           "'; to delete it on purpose, write the replacement as \"\": " +
           (searchQuoted ? "\"" + Excerpt(search) + "\"" : Excerpt(search)) + " \"\"");
    }
    if (const std::size_t rest = line_.find_first_not_of(' '); rest != std::string::npos) {
      const std::string_view ignored = std::string_view(line_).substr(rest);
      std::string text = "'" + Excerpt(ignored.substr(0, ignored.find_last_not_of(' ') + 1)) +
                         "' after the replacement is ignored (read: search '" + Excerpt(search) +
                         "', replacement '" + Excerpt(replace) +
                         "'); quote a string that holds spaces: \"grey cat\"";
      if (search.find('"') != std::string::npos || replace.find('"') != std::string::npos) {
        text +=
            "; a \" inside a string that does not begin with one is an ordinary byte: give "
            "a string with both a space and \" with --pair";
      }
      Warn(std::move(text));
    }
    ExpandCarets(search);
    ExpandCarets(replace);
    if (!search.empty()) {
      pairs_.Add(std::move(search), std::move(replace));
      pairs_.lines.push_back(lineNumber_);
    }
    line_.clear();
    afterNul_ = false;
  }

  // The common line, two words and nothing to warn of, without the token-by-token rules below
  // (the same pair they give): no quote, caret, tab or '#' alone, a replacement, and nothing but
  // spaces after it. False, with nothing changed, for any other line.
  bool TakePlainLine() {
    const char* p = line_.data();
    const char* const end = p + line_.size();
    for (const char* q = p; q < end; ++q) {
      if (*q == '"' || *q == '^' || *q == '\t') return false;
    }
    while (p < end && *p == ' ') ++p;
    const char* const search = p;
    while (p < end && *p != ' ') ++p;
    const std::string_view searchText(search, p - search);
    while (p < end && *p == ' ') ++p;
    const char* const replace = p;
    while (p < end && *p != ' ') ++p;
    const std::string_view replaceText(replace, p - replace);
    while (p < end && *p == ' ') ++p;
    if (searchText.empty() || replaceText.empty() || p != end || searchText == "#") return false;
    pairs_.searchStrings.emplace_back(searchText);
    pairs_.replaceStrings.emplace_back(replaceText);
    pairs_.lines.push_back(lineNumber_);
    line_.clear();
    afterNul_ = false;
    return true;
  }

  static bool BeginsWithQuote(const std::string& remaining) {
    const std::size_t start = remaining.find_first_not_of(' ');
    return start != std::string::npos && remaining[start] == '"';
  }

  // Whether the next token of `remaining` begins with a quote that is never closed.
  static bool OpensUnclosedQuote(const std::string& remaining) {
    const std::size_t start = remaining.find_first_not_of(' ');
    return BeginsWithQuote(remaining) && remaining.find('"', start + 1) == std::string::npos;
  }

  static std::string UnclosedQuote(const std::string& remaining) {
    return "the quote that begins '" +
           Excerpt(std::string_view(remaining).substr(remaining.find('"'))) +
           "' is never closed; the string runs to the end of the line";
  }

  // At most a screen's part of `text`, cut before a UTF-8 sequence, so a warning stays a line.
  static std::string Excerpt(std::string_view text) {
    constexpr std::size_t kLongest = 60;
    if (text.size() <= kLongest) return std::string(text);
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
  }

  void Warn(std::string text) {
    if (pairs_.warnings.size() < kPairFileMaxWarnings) {
      pairs_.warnings.push_back({lineNumber_, std::move(text)});
      return;
    }
    if (leftOut_++ == 0) firstLeftOut_ = lineNumber_;
  }

  PairList pairs_;
  std::size_t lineNumber_ = 0;  // of the line being ended
  std::size_t leftOut_ = 0;     // warnings past kPairFileMaxWarnings
  std::size_t firstLeftOut_ = 0;
  std::string line_;       // the usable bytes of the current line so far
  bool afterNul_ = false;  // a NUL was seen in the current line
  bool ended_ = false;
};

}  // namespace

PairList ParsePairs(std::string_view content) {
  PairParser parser;
  parser.Feed(content);
  return parser.Finish();
}

PairList LoadPairs(const std::string& pairFileName) {
  if (pairFileName == "-") return ReadPairs(STDIN_FILENO, pairFileName);
  FileDescriptor file(::open(pairFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw FileError::FromErrno(FileOperation::kOpen, pairFileName, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) {
    throw FileError::FromErrno(FileOperation::kCheck, pairFileName, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw FileError::FromErrno(FileOperation::kOpen, pairFileName, EISDIR);
  }
  return ReadPairs(file.get(), pairFileName);
}

namespace {

PairList ReadPairsInMemory(int fd, const std::string& name) {
  PairParser parser;
  // The size of a regular file, from which the lines of its first block tell how many pairs to
  // make room for, so that a list of a million pairs is not copied as it grows. Only a guess:
  // the list grows past it, and room never filled is never touched; but room for a pair a byte
  // would be address space that a file of a few long lines cannot spare.
  struct stat status;
  const std::uint64_t fileSize =
      ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0
          ? static_cast<std::uint64_t>(status.st_size)
          : 0;
  std::string buffer(kReadBlockSize, '\0');
  std::uint64_t fed = 0;
  static_assert(kPairFileMaxBytes == 1 << 30 && kPairFileMaxPairs == 1000000,
                "the messages below name the limits");
  auto tooMany = [&name] {
    // The pairs apply one after another, so runs over the parts in order give the same result.
    return FileError(FileErrorCause::kOther, FileOperation::kRead, name, 0, Leftover::kNothing,
                     "it holds more than 1,000,000 pairs, the most one run takes; split it and "
                     "run mirevo once for each part, in order");
  };
  while (!parser.ended()) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileError::FromErrno(FileOperation::kRead, name, errno);
    }
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    const std::size_t usable =
        static_cast<std::size_t>(std::min<std::uint64_t>(got, kPairFileMaxBytes - fed));
    if (fed == 0 && fileSize > usable) {
      const auto lines =
          static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + usable, '\n'));
      const std::uint64_t blocks = (fileSize + usable - 1) / usable;
      parser.Reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>((lines + 1) * blocks, kPairFileMaxPairs + 1)));
    }
    parser.Feed(std::string_view(buffer.data(), usable));
    fed += usable;
    if (parser.pairCount() > kPairFileMaxPairs) throw tooMany();
    // A Ctrl-Z within the limit ends the file: what lies past it is never looked at.
    if (usable < got && !parser.ended()) {
      throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, EFBIG, Leftover::kNothing,
                      "it goes on past 1 GiB, the most a pair file may hold; name the file with "
                      "the pairs, not a device or a pipe that never ends");
    }
  }
  PairList pairs = parser.Finish();
  if (pairs.size() > kPairFileMaxPairs) throw tooMany();
  for (PairFileWarning& warning : pairs.warnings) warning.file = name;
  return pairs;
}

}  // namespace

PairList ReadPairs(int fd, const std::string& name) {
  try {
    return ReadPairsInMemory(fd, name);
  } catch (const std::bad_alloc&) {
    // A line of hundreds of megabytes can outgrow the memory left; nothing is touched yet.
    throw FileError(FileErrorCause::kOther, FileOperation::kRead, name, ENOMEM, Leftover::kNothing,
                    "there is not enough memory for its pairs");
  }
}

}  // namespace mirevo
