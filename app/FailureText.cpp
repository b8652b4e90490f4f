/*
 * Turns the outcome of a run, whether failed, blocked, finished or met by stray files, into text
 * for the user. The functions print nothing: they return strings built from their arguments, and
 * ChangedFiles from the paths it has recorded. Paths go through DisplayPath and then
 * SanitizeForDisplay, except the temporary file and the working directory, which are only
 * sanitised.
 */
#include "app/FailureText.h"

#include <cerrno>

#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "core/base/Path.h"
#include "core/file/Rewrite.h"
#include "core/setup/CommandLine.h"

namespace mirevo {

// Builds the message in order: the error, what became of the target and the temporary file, a hint
// about the directory, and the state of the other files. An empty `target` drops that last part,
// as there is then no file to count before and after from.
std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir) {
  // Sanitised as a whole once the path is in it; the line breaks are appended later and so do not
  // pass through SanitizeForDisplay.
  std::string text = SanitizeForDisplay(error.Text(DisplayPath(error.path(), workingDir))) + ".";

  const std::string file = "'" + SanitizeForDisplay(DisplayPath(target, workingDir)) + "'";
  const std::string temp =
      "'" +
      SanitizeForDisplay(workingDir.empty() ? kTempFileName : JoinPath(workingDir, kTempFileName)) +
      "'";
  switch (error.leftover()) {
    case Leftover::kNothing:
      // A target missing when it is opened gets its own sentence, since "was not changed" would
      // suggest it is still there.
      if (!target.empty() && error.operation() == FileOperation::kOpen &&
          error.cause() == FileErrorCause::kNotFound) {
        text += "\n" + file + " was there when the run began but no longer exists.";
      } else if (target.empty()) {
        text += "\nNo file was changed.";
      } else {
        text += "\n" + file + " was not changed.";
      }
      break;
    case Leftover::kPartialTemp:
      text += "\n" + file + " was not changed. The temporary file " + temp +
              " holds an incomplete copy; remove it once mirevo is no longer running.";
      break;
    case Leftover::kCompleteTemp:
      text += "\n" + file + " was not changed. Its new content is complete in the temporary file " +
              temp + ", with every pair applied.";
      break;
    case Leftover::kNothingKept:
      text += "\n" + file + " was not changed; its new content was not kept.";
      break;
    case Leftover::kTargetReplaced:
      text += "\n" + file + " holds its new content.";
      break;
  }
  // The hint needs EACCES itself: access denied with another errno, or with 0, does not get it.
  if (error.operation() == FileOperation::kCreateTemp &&
      error.cause() == FileErrorCause::kAccessDenied && error.systemError() == EACCES &&
      !workingDir.empty()) {
    text += "\nThe temporary file is made in the current directory ('" +
            SanitizeForDisplay(workingDir) + "'): run mirevo from a directory you may write to.";
  }
  if (!target.empty()) {
    text += "\nFiles before it were rewritten with every pair; files after it were not touched.";
  }
  return text;
}

std::string DescribeBlocked(const RunBlocked& blocked, const std::string& workingDir) {
  std::string text;
  for (const FileError& blocker : blocked.blockers()) {
    text += SanitizeForDisplay(blocker.Text(DisplayPath(blocker.path(), workingDir))) + ".\n";
  }
  const bool one = blocked.blockers().size() == 1;
  text += "No file was changed: the run would stop on ";
  // One blocker reads "this file", three read "these 3 files"; the closing sentence follows the
  // same flag.
  text += one ? "this file" : "these " + std::to_string(blocked.blockers().size()) + " files";
  text += one ? ". Put it right, or leave it out, and run again."
              : ". Put them right, or leave them out, and run again.";
  return text;
}

std::string DoneText(std::uint64_t files, std::uint64_t changed, std::uint64_t replacements) {
  if (changed == 0) return "No file changed";
  // With 12 files, 3 changed and 40 replacements the text is "3 of 12 files changed, 40
  // replacements"; when all 12 changed, the "of" part is dropped.
  const std::string which = changed == files
                                ? CountOf(changed, "file", "files")
                                : GroupDigits(changed) + " of " + CountOf(files, "file", "files");
  return which + " changed, " + CountOf(replacements, "replacement", "replacements");
}

std::string ChangedFiles::Text(std::string_view when, const std::string& workingDir) const {
  if (count_ == 0) return {};
  std::string text = GroupDigits(count_) + (count_ == 1 ? " file was" : " files were") +
                     " changed " + std::string(when) + ":\n";
  for (const std::string& path : first_) {
    text += "  " + SanitizeForDisplay(DisplayPath(path, workingDir)) + "\n";
  }
  // `first_` may hold fewer paths than were counted: 25 changed with 10 listed ends in "and 15
  // more".
  if (count_ > first_.size()) text += "  and " + GroupDigits(count_ - first_.size()) + " more\n";
  return text;
}

std::vector<std::string> StrayFileMessages(const std::vector<StrayFile>& strays,
                                           const std::string& workingDir) {
  const auto shown = [&](const std::string& path) {
    return "'" + SanitizeForDisplay(DisplayPath(path, workingDir)) + "'";
  };
  std::vector<std::string> messages;
  for (const StrayFile& stray : strays) {
    const std::string path = shown(stray.path);
    // Tested first because both other messages name the target; `takenBack` and `reason` are not
    // looked at here.
    if (stray.target.empty()) {
      messages.push_back(
          "warning: " + path +
          " is a file a mirevo run makes beside a target just before it replaces it; no run "
          "from this directory recorded it. Unless a mirevo run from another directory is using "
          "it, remove it.");
    } else if (stray.takenBack) {
      messages.push_back("took back " + path + ", which a mirevo run that was killed left beside " +
                         shown(stray.target) + "; that file kept its old content.");
    } else {
      messages.push_back(
          "warning: " + path + ", which a mirevo run that was killed left beside " +
          shown(stray.target) + ", was not taken back: " + SanitizeForDisplay(stray.reason) + ". " +
          shown(stray.target) + " kept its old content; look at the hidden file, then remove it.");
    }
  }
  return messages;
}

std::string ChangedSoFarText(std::uint64_t changed) {
  if (changed == 0) return "No file had been changed yet.";
  // The verb is part of both forms, so it agrees with the count.
  return CountOf(changed, "file had", "files had") + " already been changed.";
}

}  // namespace mirevo
