#pragma once

#include <string>

namespace Platform {

// Portable failure classes. Every OS error is mapped to one of these in a
// single place per OS, so callers never look at errno values themselves.
enum class ErrorKind {
  None,
  NotFound,       // the path or one of its folders does not exist
  AccessDenied,   // permissions or a read-only file system
  AlreadyExists,
  NoSpace,        // disk full or quota exceeded
  NotADirectory,
  IsADirectory,
  InvalidArgument,
  SymbolicLink,   // a link where the call refuses to follow one
  Busy,           // a lock held by somebody else
  IoError,        // anything else the OS reported
};

// Outcome of one platform call. `message` names the operation and the path,
// so that it can be logged as it stands.
class Status {
 public:
  Status() = default;
  Status(ErrorKind kind, int osError, std::string message)
      : kind_(kind), osError_(osError), message_(std::move(message)) {}

  static Status Ok() { return Status(); }

  bool ok() const { return kind_ == ErrorKind::None; }
  ErrorKind kind() const { return kind_; }
  // The raw OS error number, 0 when the failure was not reported by the OS.
  int osError() const { return osError_; }
  const std::string& message() const { return message_; }

 private:
  ErrorKind kind_ = ErrorKind::None;
  int osError_ = 0;
  std::string message_;
};

}  // namespace Platform
