// What a terminal run reports on standard output: per file, its counts (a dry run), its unified
// diff (--diff) or its JSON Lines record (--json), and the totals at the end. A normal run's
// human text goes to the progress channel instead, so scripts reading standard output of a
// normal run see nothing unless they asked for JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/report/JsonReport.h"
#include "core/setup/PairFile.h"
#include "core/stream/StreamReplace.h"

namespace mirevo {

struct ReportOptions {
  bool dryRun = false;
  bool diff = false;  // implies dryRun
  bool json = false;
  bool color = false;            // for the diff
  bool terminal = false;         // `out` is a terminal: the diff's bytes are escaped for it
  std::string workingDirectory;  // absolute; diff names are relative to it
};

class RunReport {
 public:
  // `out` stays owned by the caller; `pairs` must outlive the report.
  RunReport(std::FILE* out, const ReportOptions& options, const PairList& pairs);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Where the engine sends each file's new content, or nullptr when no report needs it. The
  // report takes what comes before the next FileDone as that file's content.
  ByteSink* tee();

  // One target file is done: `replacements` per pair, and whether its content changed (or would,
  // in a dry run). For a diff, the file (still holding its old content) is read again here. What
  // it prints is flushed at once; when that fails, throws RunInterrupted, so the run stops
  // between two files as on Ctrl-C, and writeError() says why.
  void FileDone(const std::string& path, const std::vector<std::uint64_t>& replacements,
                bool changed);

  // A target file left out because it looks binary, in place of its FileDone: with --json its
  // record, which like FileDone's throws RunInterrupted where it cannot be written.
  void LeftOutBinary(const std::string& path);

  // With --json, a warning record per pair-file warning; call it before the first FileDone.
  void Warnings(const std::vector<PairFileWarning>& warnings);

  // With --json, a blocked record for a file a run would stop on (`reason`: the error's text).
  // Never throws: a failure shows in writeError().
  void Blocked(const std::string& path, const std::string& reason);

  // For a run refused before its first replacement: the totals become what the look found
  // (RunBlocked::found), where it counted anything.
  void Refused(const RunTotals& found);

  // The totals: a JSON summary record on standard output with --json (`complete` false: a
  // failure or a stop ended the run); otherwise, in a dry run without a diff that completed, the
  // text SummaryText gives. Then flushes `out`. Never throws: a failure shows in writeError().
  void Finish(bool complete);

  // The errno of the first write to `out` that failed, 0 while none has; nothing more is written
  // after one.
  int writeError() const { return writeError_; }

  const RunTotals& totals() const { return totals_; }
  // Whether FileDone may print (a dry run, a diff, JSON).
  bool printsPerFile() const { return options_.dryRun || options_.json; }

 private:
  class Collector;

  std::FILE* out_;
  ReportOptions options_;
  const PairList& pairs_;
  RunTotals totals_;
  std::unique_ptr<Collector> collector_;
  int writeError_ = 0;

  // Writes and flushes `text`; false (and writeError_ set) when it fails.
  bool Emit(const std::string& text);
};

// The diff of one changed file as --diff prints it: the file at `path` (still holding its old
// content) read again and compared with `newContent`, or the one-line notice for a file too
// large or no longer readable. `newContent` longer than kDiffSizeLimit counts as too large.
std::string FileDiffText(const std::string& path, const std::string& newContent,
                         const ReportOptions& options);

// "pairs.txt:3: warning: TEXT", escaped for display ("-" is named standard input); the file is the
// warning's own, or `pairFile` where the warning names none.
std::string PairFileWarningText(const std::string& pairFile, const PairFileWarning& warning);

// Which pair files gave how many of `warnings`, escaped for display: "pairs.txt gave 3 warnings",
// "a.txt and b.txt gave 4 warnings"; `pairFile` stands for a warning that names no file.
std::string PairFileWarningsSummary(const std::string& pairFile,
                                    const std::vector<PairFileWarning>& warnings);

// The pairs whose count in `replacements` is 0, one a line after a heading, escaped for display
// (long search strings cut short); empty when every pair matched.
std::string UnmatchedPairsText(const PairList& pairs,
                               const std::vector<std::uint64_t>& replacements);

// `n` in decimal with its digits grouped in threes by commas, "215,601,538", whatever the locale:
// the text a user reads and a script may parse stays the same everywhere.
std::string GroupDigits(std::uint64_t n);

// `n` grouped, then `one` or `many` after a space: "1 file", "1,024 files".
std::string CountOf(std::uint64_t n, const char* one, const char* many);

// "7 replacements in 2 files, 3 files unchanged", with "would be made" wording for a dry run.
std::string SummaryText(const RunTotals& totals);

}  // namespace mirevo
