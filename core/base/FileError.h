// The one error type for failed file operations. It carries what was being done, on which path,
// the system's error, a broad cause the caller can act on, and what the failure left behind, so a
// front end can tell the user whether anything needs cleaning up. Thrown where the operation
// fails; nothing in core catches it.
#pragma once

#include <exception>
#include <string>

namespace mirevo {

enum class FileErrorCause {
  kNotFound,
  kAccessDenied,
  kSharingViolation,  // held by another process, or the temporary file is the target itself
  kDiskFull,
  kNotRegularFile,  // a directory, FIFO, device or link where a plain file was needed
  kOther,
};

enum class FileOperation {
  kOpen,  // open a target or the pair file for reading
  kLock,  // take the exclusive lock
  kRead,
  kCreateTemp,  // create or reuse the temporary file
  kWrite,
  kClose,
  kReplace,     // put the new content in place of the target
  kCopyAcross,  // copy the new content to the target's file system
  kCheck,       // look at a file's state (stat), or find it changed by someone else
  kCurrentDir,
  kList,  // list a directory while the targets are collected
};

// What the failed step left behind, for the message to the user.
enum class Leftover {
  kNothing,         // no file was changed
  kPartialTemp,     // target unchanged; the temporary file holds an incomplete new content
  kCompleteTemp,    // target unchanged; the temporary file holds the complete new content
  kTargetReplaced,  // the target holds its new content, but a later step failed
  kNothingKept,     // target unchanged; the new content was lost (its temporary file was taken)
};

class FileError : public std::exception {
 public:
  // `systemError` is the errno value, or 0 where the failure is not the system's.
  FileError(FileErrorCause cause, FileOperation operation, std::string path, int systemError,
            Leftover leftover = Leftover::kNothing, std::string detail = {});

  // Builds the error from an errno value, deriving the cause from it.
  static FileError FromErrno(FileOperation operation, std::string path, int systemError,
                             Leftover leftover = Leftover::kNothing);

  FileErrorCause cause() const { return cause_; }
  FileOperation operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int systemError() const { return systemError_; }
  Leftover leftover() const { return leftover_; }
  // The same error, saying `leftover` is what it left behind.
  FileError WithLeftover(Leftover leftover) const;
  // The reason in words: the detail given, or the system's text for the error.
  std::string Reason() const;
  // "cannot <operation> '<path>': <reason>", with the path as it is (not sanitised).
  const char* what() const noexcept override { return what_.c_str(); }
  // The same text with `shownPath` in place of the path, for a user who sees paths shown one
  // way (DisplayPath).
  std::string Text(const std::string& shownPath) const;

 private:
  FileErrorCause cause_;
  FileOperation operation_;
  std::string path_;
  int systemError_;
  Leftover leftover_;
  std::string detail_;
  std::string what_;
};

// Reasons given in more than one place, worded here once.
namespace reason {
inline constexpr char kLockedByAnother[] = "sharing violation: another program holds it locked";
inline constexpr char kChangedMeanwhile[] =
    "sharing violation: another program changed it while it was being rewritten";
inline constexpr char kNoProgress[] = "the disk is full (nothing more could be written)";
inline constexpr char kTempIsTarget[] = "sharing violation: the file is the temporary file itself";
inline constexpr char kTempHasLinks[] =
    "the existing temporary file has other hard links; remove it";
inline constexpr char kTempNotRegular[] =
    "something other than a regular file stands under the temporary file's name; remove it";
}  // namespace reason

// The broad cause that an errno value stands for.
FileErrorCause CauseFromErrno(int systemError);

}  // namespace mirevo
