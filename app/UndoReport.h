// The terminal side of --undo: puts the originals of a backup directory back and tells the user
// which files were left alone and why.
#pragma once

#include <cstdio>
#include <string>

#include "app/ExitStatus.h"
#include "core/report/Backup.h"

namespace mirevo {

// Undoes the run whose backups lie in `directory`. Every file left alone is named on `err`, with
// the reason; with `summary`, one closing line says what was done. Returns kSuccess when every
// file holds its original afterwards, kFileError when any was left alone, and kUsage, with no
// file touched, when the backup directory cannot be used (missing, not a directory, no manifest,
// another user's, in use).
ExitStatus UndoFromDirectory(const std::string& directory, std::FILE* err, bool summary);

// Why the undo left the file of `result` alone, in words for the user (escaped for display);
// empty when it holds its original (put back or already).
std::string UndoLeftAloneReason(const UndoResult& result);

// "2 files put back, 0 files held the original already, 1 file left alone".
std::string UndoSummaryText(std::size_t restored, std::size_t already, std::size_t leftAlone);

}  // namespace mirevo
