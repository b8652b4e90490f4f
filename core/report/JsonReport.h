// The machine-readable report: JSON Lines, one object per target file and one summary object at
// the end. Strings are byte strings; valid UTF-8 passes through (but for control characters,
// C1 included, which are \u escapes), and each byte that is not part
// of valid UTF-8 is written as the escape of a lone low surrogate, \udc80 to \udcff for the bytes
// 0x80 to 0xff. Valid UTF-8 never yields such a code point, so the original bytes come back by
// turning each of them into its byte and encoding everything else as UTF-8 (Python:
// os.fsencode(json.loads(line)["path"])).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirevo {

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// {"path":...,"replacements":[n1,...],"changed":true|false,"display":...} and a line end:
// "path" is the absolute path the run used, "display" the name the text output shows
// (DisplayPath); without `display`, "display" holds `path`.
std::string JsonFileRecord(std::string_view path, const std::vector<std::uint64_t>& replacements,
                           bool changed, std::string_view display = {});

// {"warning":{"line":N,"text":...,"file":...}} and a line end: a warning about line `line` of the
// pair file `file` (as named, "-" for standard input; without it, no "file").
std::string JsonWarningRecord(std::size_t line, std::string_view text, std::string_view file = {});

// {"blocked":{"path":...,"text":...}} and a line end: a file a run would stop on (`text` says
// why); a run that finds one changes nothing.
std::string JsonBlockedRecord(std::string_view path, std::string_view text);

// {"binary":{"path":...,"display":...}} and a line end: a file left out because it looks binary
// (a NUL byte in its first 8 KiB); `display` as for JsonFileRecord.
std::string JsonBinaryRecord(std::string_view path, std::string_view display = {});

struct RunTotals {
  std::uint64_t files = 0;    // target files processed
  std::uint64_t changed = 0;  // of them, files whose content changed (or would, in a dry run)
  std::vector<std::uint64_t> replacements;  // per pair, over all files
  bool dryRun = false;
  bool complete = true;  // false: an error or a stop ended the run early
  // The run was refused before its first replacement (nothing changed); `replacements` counts
  // what the pairs would have replaced.
  bool refused = false;
};

// {"summary":{"files":N,"changed":N,"unchanged":N,"replacements":[...],"total":N,
// "unmatched":[i,...],"dry_run":...,"complete":...}} and a line end; "unmatched" holds the
// indices into "replacements" of the pairs that matched nothing so far. A refused run's ends in
// "refused":true.
std::string JsonSummaryRecord(const RunTotals& totals);

}  // namespace mirevo
