#pragma once

#include <cstdint>
#include <string>

namespace KeptoraNative::Model {

// The outcome of backing up one file. The enumerator names are also the
// resource keys of their user-interface texts. 0 to 3 are successes or
// neutral; 4 and above are failures.
enum ResultCode : int32_t {
  Transferring = 0,
  AlreadyInStowvault = 1,
  Uploaded = 2,
  Suspended = 3,
  Prefetched_DONOTTRANSLATE_ = 4,
  ServerErrorMessage = 5,
  TransferError = 6,
  FileNotFound = 7,
  UnableToAccessFile = 8,
  ServerInternalError = 9,
  Skipped = 10,
  UnknownError = 11,
  NetworkDown = 12,
  ProblemWithUserAccount = 13,
  ProxyAuthenticationError = 14,
  ServerMaintenance = 15,
};

// The class of a result: failures are retried and counted, the others are not.
constexpr bool IsFailure(int32_t code) { return code > Suspended; }

// Severity carried with results in notifications.
enum ErrorLevel : int32_t {
  ErrorLevelOrdinary = 0,
  ErrorLevelNetworkDown = 1,
  ErrorLevelSenderFailure = 2,
  ErrorLevelPermanent = 3,
};

// The record published when work on a file starts.
struct EventLog {
  std::wstring fileName;
  std::wstring filePath;
  std::wstring actionText;
  int32_t resultCode = Transferring;
  int32_t severity = ErrorLevelOrdinary;
  int64_t fileSize = 0;
};

}  // namespace KeptoraNative::Model
