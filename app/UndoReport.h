// The terminal side of --undo: puts the originals of a backup directory back and tells the user
// which files were left alone and why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "core/backup/Undo.h"

namespace mirevo {

// Undoes the run whose backups lie in `directory`. Every file left alone is named on `err`, as
// the run names it (relative to the working directory below it), with the reason; with
// `summary`, one closing line says what was done. Returns kSuccess when every
// file holds its original afterwards, kFileError when any was left alone, and kUsage, with no
// file touched, when the backup directory cannot be used (missing, not a directory, no manifest,
// another user's, in use).
ExitStatus UndoFromDirectory(const std::string& directory, std::FILE* err, bool summary);

// Why the undo left the file of `result` alone, in words for the user (escaped for display), and
// where its original is where it changed since the run (named relative to `workingDir` below
// it); empty when it holds its original (put back or already).
std::string UndoLeftAloneReason(const UndoResult& result, const std::string& workingDir = {});

// "2 files put back, 0 files held the original already, 1 file left alone".
std::string UndoSummaryText(std::size_t restored, std::size_t already, std::size_t leftAlone);

// An undo's results in words, for a window: what was put back, what held its original already,
// and each file left alone with the reason, names sanitised.
struct UndoSummary {
  std::size_t restored = 0;
  std::size_t already = 0;
  std::size_t leftAlone = 0;
  std::string text;
};
UndoSummary SummarizeUndo(const std::vector<UndoResult>& results);

}  // namespace mirevo
