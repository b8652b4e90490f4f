#include "app/FailureText.h"

#include <cerrno>

#include "app/RunReport.h"
#include "app/Sanitize.h"
#include "core/base/Path.h"
#include "core/file/Rewrite.h"
#include "core/setup/CommandLine.h"

namespace mirevo {

std::string DescribeFailure(const FileError& error, const std::string& target,
                            const std::string& workingDir) {
  std::string text = SanitizeForDisplay(error.Text(DisplayPath(error.path(), workingDir))) + ".";

  const std::string file = "'" + SanitizeForDisplay(DisplayPath(target, workingDir)) + "'";
  const std::string temp =
      "'" +
      SanitizeForDisplay(workingDir.empty() ? kTempFileName : JoinPath(workingDir, kTempFileName)) +
      "'";
  switch (error.leftover()) {
    case Leftover::kNothing:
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
  text += one ? "this file" : "these " + std::to_string(blocked.blockers().size()) + " files";
  text += one ? ". Put it right, or leave it out, and run again."
              : ". Put them right, or leave them out, and run again.";
  return text;
}

std::string DoneText(std::uint64_t files, std::uint64_t changed, std::uint64_t replacements) {
  if (changed == 0) return "No file changed";
  const std::string which = changed == files
                                ? CountOf(changed, "file", "files")
                                : GroupDigits(changed) + " of " + CountOf(files, "file", "files");
  return which + " changed, " + CountOf(replacements, "replacement", "replacements");
}

std::string ChangedSoFarText(std::uint64_t changed) {
  if (changed == 0) return "No file had been changed yet.";
  return CountOf(changed, "file had", "files had") + " already been changed.";
}

}  // namespace mirevo
