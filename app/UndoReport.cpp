/*
 * Reports what an undo did with each file, in two ways. UndoFromDirectory runs UndoBackup itself,
 * prints to `err` and returns an exit status, while SummarizeUndo turns results it is given into
 * counts and one text. Both sort the outcomes into restored, already original and left alone, and
 * both take the wording for the last group from UndoLeftAloneReason.
 */
#include "app/UndoReport.h"

#include "app/Sanitize.h"
#include "core/backup/Undo.h"
#include "core/base/FileError.h"
#include "core/base/Path.h"

namespace mirevo {

namespace {

// Null means the outcome has no wording of its own; UndoLeftAloneReason then uses a general
// phrase.
const char* WhyLeftAlone(UndoOutcome outcome) {
  switch (outcome) {
    case UndoOutcome::kChangedSince:
      return "it changed after the run";
    case UndoOutcome::kMissing:
      return "it is gone";
    case UndoOutcome::kNotRegularFile:
      return "something other than a regular file has its name now";
    default:
      return nullptr;
  }
}

std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

std::string UndoLeftAloneReason(const UndoResult& result, const std::string& workingDir) {
  if (result.outcome == UndoOutcome::kRestored || result.outcome == UndoOutcome::kAlreadyOriginal) {
    return {};
  }
  // A reason that came with the result takes precedence over the fixed wording and is returned
  // without the place of the backup.
  if (!result.reason.empty()) return SanitizeForDisplay(result.reason);
  const char* why = WhyLeftAlone(result.outcome);
  std::string reason = why != nullptr ? why : "it could not be put back";
  // The later edits stay; the user may still want the original, and it is kept.
  if (result.outcome == UndoOutcome::kChangedSince && !result.backup.empty()) {
    reason +=
        "; its original is in '" + SanitizeForDisplay(DisplayPath(result.backup, workingDir)) + "'";
  }
  return reason;
}

std::string UndoSummaryText(std::size_t restored, std::size_t already, std::size_t leftAlone) {
  return Files(restored) + " put back, " + Files(already) + " held the original already, " +
         Files(leftAlone) + " left alone";
}

// The lines for files left alone are gathered in `alone` during the loop, because the count that
// heads them is known only after it. A count of zero drops its sentence, except that with nothing
// restored the text opens by saying so.
UndoSummary SummarizeUndo(const std::vector<UndoResult>& results) {
  UndoSummary summary;
  std::string alone;
  for (const UndoResult& result : results) {
    if (result.outcome == UndoOutcome::kRestored) {
      ++summary.restored;
    } else if (result.outcome == UndoOutcome::kAlreadyOriginal) {
      ++summary.already;
    } else {
      ++summary.leftAlone;
      alone += "\n  '" + SanitizeForDisplay(result.path) + "': " + UndoLeftAloneReason(result);
    }
  }
  if (summary.restored == 0) {
    summary.text = "No file was put back.";
  } else {
    summary.text = Files(summary.restored) + (summary.restored == 1 ? " was" : " were") +
                   " put back as before the run.";
  }
  if (summary.already > 0) {
    summary.text += "\n" + Files(summary.already) +
                    (summary.already == 1 ? " held its" : " held their") + " original already.";
  }
  if (summary.leftAlone > 0) {
    summary.text += "\n" + Files(summary.leftAlone) + (summary.leftAlone == 1 ? " was" : " were") +
                    " left alone:" + alone;
  }
  return summary;
}

// `summary` asks for the totals even when all went well; they are printed in any case once a file
// was left alone.
ExitStatus UndoFromDirectory(const std::string& directory, std::FILE* err, bool summary) {
  std::string workingDir;
  try {
    workingDir = CurrentDirectory();
  } catch (const FileError&) {
    // Named by their absolute paths.
  }
  std::vector<UndoResult> results;
  try {
    results = UndoBackup(directory);
  } catch (const FileError& error) {
    std::fprintf(err, "mirevo: %s.\nNo file was changed.\n",
                 SanitizeForDisplay(error.what()).c_str());
    // UndoBackup threw, so there are no results to count and the totals line is not printed.
    return ExitStatus::kUsage;
  }
  std::size_t restored = 0, already = 0, leftAlone = 0;
  for (const UndoResult& result : results) {
    const std::string path = SanitizeForDisplay(DisplayPath(result.path, workingDir));
    if (result.outcome == UndoOutcome::kRestored) {
      ++restored;
    } else if (result.outcome == UndoOutcome::kAlreadyOriginal) {
      ++already;
    } else {
      ++leftAlone;
      std::fprintf(err, "mirevo: left '%s' alone: %s.\n", path.c_str(),
                   UndoLeftAloneReason(result, workingDir).c_str());
    }
  }
  if (summary || leftAlone > 0) {
    std::fprintf(err, "mirevo: undo: %s\n", UndoSummaryText(restored, already, leftAlone).c_str());
  }
  // One file left alone is enough for kFileError, even if the others were put back; a file that
  // already held its original counts as success.
  return leftAlone > 0 ? ExitStatus::kFileError : ExitStatus::kSuccess;
}

}  // namespace mirevo
