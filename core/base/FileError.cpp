/*
 * Turns an errno value and the operation that met it into a broad cause and one readable sentence.
 * FromErrno picks the cause through CauseFromErrno, the constructor stores the parts and builds
 * the message once, and Text joins the verb phrase, the path and Reason.
 */
#include "core/base/FileError.h"

#include <cerrno>
#include <cstring>

namespace mirevo {

FileErrorCause CauseFromErrno(int systemError) {
  switch (systemError) {
    case ENOENT:
    case ENOTDIR:
      return FileErrorCause::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileErrorCause::kAccessDenied;
    // A non-blocking flock on a file locked elsewhere fails with EWOULDBLOCK, so a lock conflict
    // gets the same cause as a busy file or a running executable.
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return FileErrorCause::kSharingViolation;
    case ENOSPC:
    case EDQUOT:
      return FileErrorCause::kDiskFull;
    case EISDIR:
    case ELOOP:
    case ENXIO:
      return FileErrorCause::kNotRegularFile;
    default:
      return FileErrorCause::kOther;
  }
}

namespace {

// The verb phrase of an operation, e.g. "open" or "create the temporary file for".
const char* OperationText(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpen:
      return "open";
    case FileOperation::kLock:
      return "lock";
    case FileOperation::kRead:
      return "read";
    case FileOperation::kCreateTemp:
      return "create the temporary file for";
    case FileOperation::kWrite:
      return "write the new content of";
    case FileOperation::kClose:
      return "close";
    case FileOperation::kReplace:
      return "replace";
    case FileOperation::kCopyAcross:
      return "copy the new content next to";
    case FileOperation::kCheck:
      return "check";
    case FileOperation::kCurrentDir:
      return "read the current directory";
    case FileOperation::kList:
      return "list";
  }
  // Reached only by a value outside the enum, since the switch covers every enumerator; having no
  // default lets compilers warn when a new one is left out.
  return "use";
}

}  // namespace

FileError::FileError(FileErrorCause cause, FileOperation operation, std::string path,
                     int systemError, Leftover leftover, std::string detail)
    : cause_(cause),
      operation_(operation),
      path_(std::move(path)),
      systemError_(systemError),
      leftover_(leftover),
      detail_(std::move(detail)) {
  // Text reads the members, so this runs after they are initialised, and it takes path_ because
  // `path` has been moved from. Storing the result lets what() return a pointer without
  // allocating.
  what_ = Text(path_);
}

std::string FileError::Text(const std::string& shownPath) const {
  std::string text = std::string("cannot ") + OperationText(operation_);
  if (!shownPath.empty()) text += " '" + shownPath + "'";
  return text + ": " + Reason();
}

FileError FileError::FromErrno(FileOperation operation, std::string path, int systemError,
                               Leftover leftover) {
  return FileError(CauseFromErrno(systemError), operation, std::move(path), systemError, leftover);
}

FileError FileError::WithLeftover(Leftover leftover) const {
  return FileError(cause_, operation_, path_, systemError_, leftover, detail_);
}

std::string FileError::Reason() const {
  // A detail wins over the system's text: the zero-byte write in WriteAll carries ENOSPC but reads
  // as kNoProgress.
  if (!detail_.empty()) return detail_;
  if (systemError_ == EWOULDBLOCK && operation_ == FileOperation::kLock) {
    return reason::kLockedByAnother;
  }
  if (systemError_ != 0) return std::strerror(systemError_);
  return "unknown error";
}

}  // namespace mirevo
