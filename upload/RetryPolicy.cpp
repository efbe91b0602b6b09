#include "upload/RetryPolicy.h"

#include <limits>

#include "foundation/PathRules.h"
#include "foundation/ResultTypes.h"

namespace KeptoraNative::Model {

namespace {

constexpr int64_t kServerFailureSpacingTicks = 2000LL * Utility::DateTime::kTicksPerSecond / 1000;
constexpr int64_t kWeekTicks = 7LL * 86400 * Utility::DateTime::kTicksPerSecond;

bool LastWasFailure(const FileQueueInfo& entry) { return IsFailure(entry.lastResult); }

}  // namespace

std::atomic<int64_t>& LastServerFailureTicks() {
  static std::atomic<int64_t> ticks{0};
  return ticks;
}

RetryDecision DecideRetry(int32_t result, const FileQueueInfo& entry, DropReason drop, Utility::DateTime now,
                          std::atomic<int64_t>& lastServerFailure, bool onNetworkFileSystem) {
  RetryDecision decision;
  const double lower = 0.9;
  switch (result) {
    case Suspended:
      decision.level = ErrorLevelSenderFailure;
      break;
    case ServerErrorMessage:
    case ProblemWithUserAccount: {
      const int64_t previous = lastServerFailure.exchange(now.Raw());
      if (previous != 0 && now.Raw() - previous < kServerFailureSpacingTicks) decision.waitMs = 5000;
      decision.level = ErrorLevelSenderFailure;
      if (result == ServerErrorMessage) decision.priorityFactor = entry.size >= 204800 ? 0.54 : lower;
      break;
    }
    case TransferError:
      decision.priorityFactor = entry.size >= 204800 ? 0.54 : lower;
      decision.level = ErrorLevelSenderFailure;
      break;
    case FileNotFound:
      decision.removeFromQueue = true;
      decision.waitMs = 100;
      decision.level = ErrorLevelOrdinary;
      break;
    case UnableToAccessFile:
      // A file never backed up counts as backed up long ago: a busy file
      // that never got through gets its snapshot copy like any other,
      // rather than failing until it is given up.
      if (LastWasFailure(entry) && entry.resultStreak >= 18 &&
          (!entry.lastBackupTime.IsSet() || now.Raw() - entry.lastBackupTime.Raw() > kWeekTicks)) {
        decision.useShadowCopy = true;
      } else {
        decision.priorityFactor = lower;
      }
      decision.level = ErrorLevelNetworkDown;
      break;
    case Skipped:
      if (drop == DropReason::File) decision.priorityFactor = lower;
      decision.level = ErrorLevelOrdinary;
      break;
    default:
      decision.priorityFactor = lower;
      decision.level = ErrorLevelSenderFailure;
      break;
  }
  // Given up whatever the result: a file on a server share (by its path's
  // spelling, or by its file system) after its first failure, any file after
  // more than twenty failures in a row.
  if (onNetworkFileSystem || PathRules::Native().IsNetworkPathSyntax(entry.Path()) ||
      (LastWasFailure(entry) && entry.resultStreak > 20)) {
    decision.level = ErrorLevelPermanent;
  }
  return decision;
}

void RecordResult(FileQueueInfo& entry, int32_t result, Utility::DateTime now) {
  if (IsFailure(result)) {
    entry.flags &= static_cast<uint8_t>(~FileQueueInfo::kUploadWithoutAsking);
    entry.lastFailureTime = now;
  } else {
    entry.flags &= static_cast<uint8_t>(~FileQueueInfo::kUseShadowCopy);
  }
  if (IsFailure(entry.lastResult) != IsFailure(result)) {
    entry.resultStreak = 1;
  } else if (entry.resultStreak < std::numeric_limits<int8_t>::max()) {
    // Held at its largest: the record keeps the streak in one byte.
    entry.resultStreak = static_cast<int8_t>(entry.resultStreak + 1);
  }
  entry.lastResult = static_cast<int8_t>(result);
}

}  // namespace KeptoraNative::Model
