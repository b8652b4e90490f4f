// The unified diff of one file's old and new content, in the form `diff -u` and git print and
// `patch -p1` applies: "--- a/NAME" and "+++ b/NAME" headers (each name followed by a tab), hunks
// with three lines of context, "\ No newline at end of file" where a side ends without one, and
// every other byte of a line, CR included, exactly as it is. Content holding a NUL byte gets the
// one line "Binary files a/NAME and b/NAME differ" instead. Both contents are held in memory, so
// callers keep them below kDiffSizeLimit and print DiffTooLargeNotice beyond it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirevo {

// The largest content, on either side, that a diff is made for.
inline constexpr std::size_t kDiffSizeLimit = 8 << 20;

struct DiffOptions {
  bool color = false;  // terminal colours: headers bold, hunk heads cyan, removed red, added green
  // For a terminal: applied to every name and every line's text (not to the colours, line ends
  // and the tab after a header's name); the diff is then for reading, not for `patch`.
  std::string (*escape)(std::string_view) = nullptr;
};

// Appends the diff that turns `before` into `after` to `out`, nothing when they are equal. `name`
// is the file's name as the headers show it, without "a/" or "b/". Any line-matching is valid for
// `patch`; the smallest is found where it is cheap, and memory and time stay bounded beyond that.
// A name that leaves the working directory ("../") gets a line before its headers saying that
// `patch -p1` does not apply it: GNU patch refuses such names. `patch` passes over that line.
void AppendUnifiedDiff(std::string& out, std::string_view name, std::string_view before,
                       std::string_view after, const DiffOptions& options = {});

// The one line printed instead of the hunks of a file larger than kDiffSizeLimit. `patch` passes
// over it.
std::string DiffTooLargeNotice(std::string_view name);

// The name that headers show for `absolutePath`: its path relative to `workingDirectory`, through
// ".." components when the file does not lie below it, so that a name is always the file as seen
// from the working directory. Both arguments are absolute and resolved (no link, no ".."); "."
// components and doubled separators are dropped.
std::string DiffName(std::string_view absolutePath, std::string_view workingDirectory);

}  // namespace mirevo
