#pragma once

#include <cstdint>
#include <vector>

#include "config/BackupStatistics1.h"
#include "queue/FileBackupStatus.h"
#include "upload/BackupStatistics2.h"

namespace KeptoraNative {
class Configuration;
class ResultsNotificationHub;
}  // namespace KeptoraNative

namespace KeptoraNative::Model {

class BackupQueueManager;

// What the history reads from the rest of the engine and asks of it.
class HistorySources {
 public:
  virtual ~HistorySources() = default;
  // The statistics of the period, which a completed cycle captures and
  // resets.
  virtual BackupStatistics1& LiveStatistics() = 0;
  virtual BackupStatusStatistics2Static StatusSnapshot() = 0;
  virtual std::vector<FileBackupStatus> FailureRecords() = 0;
  // File records in the pending queue and in the done set.
  virtual int64_t PendingFiles() = 0;
  virtual int64_t DoneFiles() = 0;
  // The backup looks complete: the results hub's backup-complete event.
  virtual void PublishBackupComplete() = 0;
  // Time for a new cycle: the queue manager rescans and starts one when
  // there is work.
  virtual void NewBackupCycle() = 0;
};

// The engine's own: the queue manager, the configuration's statistics, the
// live status figures (none before the upload workers exist) and the hub.
class EngineHistorySources final : public HistorySources {
 public:
  EngineHistorySources(BackupQueueManager& queue, Configuration& configuration, IBackupStatusStatistics2* status,
                       ResultsNotificationHub& results)
      : queue_(queue), configuration_(configuration), status_(status), results_(results) {}

  BackupStatistics1& LiveStatistics() override;
  BackupStatusStatistics2Static StatusSnapshot() override;
  std::vector<FileBackupStatus> FailureRecords() override;
  int64_t PendingFiles() override;
  int64_t DoneFiles() override;
  void PublishBackupComplete() override;
  void NewBackupCycle() override;

 private:
  BackupQueueManager& queue_;
  Configuration& configuration_;
  IBackupStatusStatistics2* status_;
  ResultsNotificationHub& results_;
};

}  // namespace KeptoraNative::Model
