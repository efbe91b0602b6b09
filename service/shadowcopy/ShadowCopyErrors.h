#pragma once

#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/Status.h"

namespace KeptoraNative {

// The point-in-time copy of the file could not be taken: the copy procedure
// answers 1 for it, as for a failed final move.
class CSnapshotException : public Ostrel::OstrelException {
 public:
  explicit CSnapshotException(std::wstring message) : OstrelException(std::move(message)) {}
};

// Any other failure of the copy procedure (it answers 2).
class CTarnCopyException : public Ostrel::OstrelException {
 public:
  explicit CTarnCopyException(std::wstring message) : OstrelException(std::move(message)) {}
};

// A failed platform call as the procedure's messages quote it: the call's
// own text (operation, path, reason) and the system's error number.
std::wstring SystemErrorText(const Platform::Status& status);

// "Copy of file failed with error <reason> on file <path>".
CTarnCopyException CopyFailure(const Platform::Status& status, const std::wstring& path);

}  // namespace KeptoraNative
