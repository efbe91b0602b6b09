/*
 * Turns errno values into Status objects, grouping them into the few kinds callers act on and
 * keeping the exact number beside the message.
 */
#include "platform/posix/PosixError.h"

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

ErrorKind KindOf(int error) {
  switch (error) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::AccessDenied;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::AlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::NoSpace;
    case ENOTDIR:
      return ErrorKind::NotADirectory;
    case EISDIR:
      return ErrorKind::IsADirectory;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::InvalidArgument;
    case ELOOP:
      return ErrorKind::SymbolicLink;
    // The same value as EAGAIN on Linux; a non-blocking flock gives it when the lock is held
    // elsewhere.
    case EWOULDBLOCK:
      return ErrorKind::Busy;
    default:
      return ErrorKind::IoError;
  }
}

}  // namespace

// For example "open", "/a" and ENOENT give "open '/a': No such file or directory".
Status PosixError(const std::string& operation, const std::string& path, int error) {
  std::string message = operation;
  if (!path.empty()) message += " '" + path + "'";
  message += ": ";
  message += std::strerror(error);
  return Status(KindOf(error), error, std::move(message));
}

}  // namespace Platform
