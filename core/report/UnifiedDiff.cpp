#include "core/report/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/Path.h"

namespace mirevo {

namespace {

constexpr std::size_t kContext = 3;
// The smallest diff costs memory in the square of its number of changed lines and time in that
// number times the lines compared; past these bounds lines are matched by position instead, which
// is still a correct diff and, for replacements that keep the line structure, the natural one.
constexpr std::int64_t kMaxEdits = 2048;
constexpr std::uint64_t kMaxCompares = 64u << 20;

// A text cut into lines, each with its line end, the last one possibly without.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t at = 0; at < text.size();) {
      const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
      at = nl == nullptr ? text.size()
                         : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
      starts_.push_back(static_cast<std::uint32_t>(at));
    }
  }
  std::size_t size() const { return starts_.size() - 1; }
  std::string_view operator[](std::size_t i) const {
    return text_.substr(starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;  // kDiffSizeLimit keeps offsets within 32 bits
};

// Lines [oldBegin, oldEnd) of the old side are replaced by [newBegin, newEnd) of the new side;
// every line between two changes is the same on both sides.
struct Change {
  std::size_t oldBegin, oldEnd, newBegin, newEnd;
};

// Adds one changed line pair step to `changes`, joining it to the change it continues.
void Extend(std::vector<Change>& changes, std::size_t x0, std::size_t y0, std::size_t x1,
            std::size_t y1) {
  if (!changes.empty() && changes.back().oldEnd == x0 && changes.back().newEnd == y0) {
    changes.back().oldEnd = x1;
    changes.back().newEnd = y1;
  } else {
    changes.push_back({x0, x1, y0, y1});
  }
}

// The shortest edit script between a[lo, aEnd) and b[lo, bEnd) by the greedy forward algorithm,
// keeping each round's frontier for the walk back. False when the bounds are exceeded.
bool ShortestChanges(const Lines& a, const Lines& b, std::size_t aLo, std::size_t aHi,
                     std::size_t bLo, std::size_t bHi, std::vector<Change>& changes) {
  const auto n = static_cast<std::int64_t>(aHi - aLo);
  const auto m = static_cast<std::int64_t>(bHi - bLo);
  const std::int64_t maxD = std::min(n + m, kMaxEdits);
  const std::int64_t offset = maxD + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * offset + 1), 0);
  // Round d's frontier before the round: entries k in [-d-1, d+1], 2d+3 of them.
  std::vector<std::vector<std::int32_t>> trace;  // kDiffSizeLimit keeps line numbers in 32 bits
  std::uint64_t compares = 0;
  for (std::int64_t d = 0; d <= maxD; ++d) {
    trace.emplace_back();
    for (std::int64_t kk = -d - 1; kk <= d + 1; ++kk) {
      trace.back().push_back(static_cast<std::int32_t>(v[static_cast<std::size_t>(offset + kk)]));
    }
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                           ? v[offset + k + 1]
                           : v[offset + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[aLo + x] == b[bLo + y]) {
        ++x;
        ++y;
        ++compares;
      }
      v[offset + k] = x;
      if (x < n || y < m) continue;
      // Walk back from the end, collecting each round's one step off the diagonal.
      struct Step {
        std::int64_t x0, y0, x1, y1;
      };
      std::vector<Step> steps;
      for (std::int64_t e = d; e > 0; --e) {
        const std::vector<std::int32_t>& prev = trace[static_cast<std::size_t>(e)];
        auto at = [&](std::int64_t kk) { return prev[static_cast<std::size_t>(kk + e + 1)]; };
        const bool down = k == -e || (k != e && at(k - 1) < at(k + 1));
        const std::int64_t pk = down ? k + 1 : k - 1;
        const std::int64_t px = at(pk);
        const std::int64_t py = px - pk;
        const std::int64_t sx = down ? px : px + 1;  // where this round's step lands
        const std::int64_t sy = sx - k;
        steps.push_back({px, py, sx, sy});
        k = pk;
        x = px;
        y = py;
      }
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        Extend(changes, aLo + static_cast<std::size_t>(it->x0),
               bLo + static_cast<std::size_t>(it->y0), aLo + static_cast<std::size_t>(it->x1),
               bLo + static_cast<std::size_t>(it->y1));
      }
      return true;
    }
    if (compares > kMaxCompares) return false;
  }
  return false;
}

// Line i of one side against line i of the other; what is left over on the longer side is one
// change at the end.
void PositionalChanges(const Lines& a, const Lines& b, std::size_t aLo, std::size_t aHi,
                       std::size_t bLo, std::size_t bHi, std::vector<Change>& changes) {
  const std::size_t common = std::min(aHi - aLo, bHi - bLo);
  for (std::size_t i = 0; i < common; ++i) {
    if (a[aLo + i] != b[bLo + i]) Extend(changes, aLo + i, bLo + i, aLo + i + 1, bLo + i + 1);
  }
  if (aHi - aLo != bHi - bLo) Extend(changes, aLo + common, bLo + common, aHi, bHi);
}

// "-3,2" for two lines from line 3; one line shows no count, an empty range the line before it.
void AppendRange(std::string& out, char sign, std::size_t begin, std::size_t count) {
  out += sign;
  out += std::to_string(count == 0 ? begin : begin + 1);
  if (count != 1) {
    out += ',';
    out += std::to_string(count);
  }
}

class DiffWriter {
 public:
  DiffWriter(std::string& out, const DiffOptions& options)
      : out_(out), color_(options.color), escape_(options.escape) {}

  std::string Shown(std::string_view text) const {
    return escape_ != nullptr ? escape_(text) : std::string(text);
  }

  void Line(char sign, std::string_view line) {
    const bool ended = !line.empty() && line.back() == '\n';
    if (ended) line.remove_suffix(1);
    const char* paint = sign == '-' ? "\x1b[31m" : sign == '+' ? "\x1b[32m" : nullptr;
    if (color_ && paint != nullptr) out_ += paint;
    out_ += sign;
    out_ += Shown(line);
    if (color_ && paint != nullptr) out_ += "\x1b[m";
    out_ += '\n';
    if (!ended) out_ += "\\ No newline at end of file\n";
  }
  void Painted(const char* paint, const std::string& text) {
    if (color_) out_ += paint;
    out_ += text;
    if (color_) out_ += "\x1b[m";
    out_ += '\n';
  }

 private:
  std::string& out_;
  bool color_;
  std::string (*escape_)(std::string_view);
};

// A name for a header: quoted as git does when it holds bytes that would end or garble the
// header line, so `patch` reads it back whole.
std::string HeaderName(std::string_view prefix, std::string_view name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127 || c == '"' || c == '\\';
  });
  std::string full(prefix);
  full += name;
  if (plain) return full;
  static constexpr char kOctal[] = "01234567";
  std::string quoted = "\"";
  for (char c : full) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (u < 32 || u == 127) {
          quoted += '\\';
          quoted += kOctal[u >> 6];
          quoted += kOctal[(u >> 3) & 7];
          quoted += kOctal[u & 7];
        } else {
          quoted += c;
        }
    }
  }
  return quoted + '"';
}

}  // namespace

void AppendUnifiedDiff(std::string& out, std::string_view name, std::string_view before,
                       std::string_view after, const DiffOptions& options) {
  if (before == after) return;
  DiffWriter writer(out, options);
  const std::string oldName = writer.Shown(HeaderName("a/", name));
  const std::string newName = writer.Shown(HeaderName("b/", name));
  if (std::memchr(before.data(), '\0', before.size()) != nullptr ||
      std::memchr(after.data(), '\0', after.size()) != nullptr) {
    out += "Binary files " + oldName + " and " + newName + " differ\n";
    return;
  }
  if (name.starts_with("../")) {
    // patch takes lines before a header for comments.
    out += "mirevo: patch -p1 does not apply " + writer.Shown(HeaderName("", name)) +
           " from the working directory: it lies outside it, and patch refuses a name with "
           "\"..\".\n";
  }
  writer.Painted("\x1b[1m", "--- " + oldName + "\t");
  writer.Painted("\x1b[1m", "+++ " + newName + "\t");

  const Lines a(before);
  const Lines b(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<Change> changes;
  if (!ShortestChanges(a, b, head, a.size() - tail, head, b.size() - tail, changes)) {
    changes.clear();
    PositionalChanges(a, b, head, a.size() - tail, head, b.size() - tail, changes);
  }

  for (std::size_t first = 0; first < changes.size();) {
    // A hunk takes every following change whose context would touch or overlap its own.
    std::size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].oldBegin - changes[last].oldEnd <= 2 * kContext) {
      ++last;
    }
    const std::size_t lead = std::min(kContext, changes[first].oldBegin);
    const std::size_t trail = std::min(kContext, a.size() - changes[last].oldEnd);
    const std::size_t oldBegin = changes[first].oldBegin - lead;
    const std::size_t newBegin = changes[first].newBegin - lead;
    const std::size_t oldEnd = changes[last].oldEnd + trail;
    const std::size_t newEnd = changes[last].newEnd + trail;
    std::string head_line = "@@ ";
    AppendRange(head_line, '-', oldBegin, oldEnd - oldBegin);
    head_line += ' ';
    AppendRange(head_line, '+', newBegin, newEnd - newBegin);
    head_line += " @@";
    writer.Painted("\x1b[36m", head_line);
    std::size_t at = oldBegin;
    for (std::size_t c = first; c <= last; ++c) {
      for (; at < changes[c].oldBegin; ++at) writer.Line(' ', a[at]);
      for (std::size_t i = changes[c].oldBegin; i < changes[c].oldEnd; ++i) writer.Line('-', a[i]);
      for (std::size_t i = changes[c].newBegin; i < changes[c].newEnd; ++i) writer.Line('+', b[i]);
      at = changes[c].oldEnd;
    }
    for (; at < oldEnd; ++at) writer.Line(' ', a[at]);
    first = last + 1;
  }
}

std::string DiffTooLargeNotice(std::string_view name) {
  return "Changes to " + HeaderName("a/", name) + " not shown: larger than " +
         std::to_string(kDiffSizeLimit >> 20) + " MiB\n";
}

std::string DiffName(std::string_view absolutePath, std::string_view workingDirectory) {
  const std::string path = PathComponents(absolutePath);
  const std::string base = PathComponents(workingDirectory);
  std::size_t common = 0;  // the whole components both begin with
  for (std::size_t i = 0; i < path.size() && i < base.size() && path[i] == base[i]; ++i) {
    if (path[i] == '/') common = i + 1;
  }
  std::string relative;
  for (std::size_t i = common; i < base.size(); ++i) {
    if (base[i] == '/') relative += "../";
  }
  relative += path.substr(common);
  if (relative.empty()) return ".";
  relative.pop_back();
  return relative;
}

}  // namespace mirevo
