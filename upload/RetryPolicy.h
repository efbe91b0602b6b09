#pragma once

#include <atomic>
#include <cstdint>

#include "crawler/FileQueueInfo.h"
#include "foundation/DateTime.h"

namespace KeptoraNative::Model {

// Why a file's transfer was cut short from outside.
enum class DropReason : int32_t { None = 0, File = 1, Folder = 2 };

// What happens to a file after a failed attempt: how final the failure is
// (an ErrorLevel), how long the dispatcher rests, and what changes in the
// queue.
struct RetryDecision {
  int32_t level = 0;
  int32_t waitMs = 0;
  double priorityFactor = 1.0;  // applied to the file in both queues when below 1
  bool removeFromQueue = false;  // the file is gone: it leaves the queues
  bool useShadowCopy = false;    // the next attempt reads a snapshot copy (the entry is requeued with the flag)
};

// The time of the last server-error or account-problem failure, shared by
// every dispatcher of the process (ticks; 0 before the first).
std::atomic<int64_t>& LastServerFailureTicks();

// Decides for `entry`, in which `result` is already recorded.
// `lastServerFailure` is read and advanced for server errors and account
// problems; `now` is the engine clock's time. `onNetworkFileSystem`: the
// file lies on a network file system (NFS, SMB, sshfs...), which Linux
// paths do not show by their spelling.
RetryDecision DecideRetry(int32_t result, const FileQueueInfo& entry, DropReason drop, Utility::DateTime now,
                          std::atomic<int64_t>& lastServerFailure, bool onNetworkFileSystem = false);

// Records `result` in the entry: the failure time and the flags, and the
// streak of results of the same kind (success or failure).
void RecordResult(FileQueueInfo& entry, int32_t result, Utility::DateTime now);

}  // namespace KeptoraNative::Model
