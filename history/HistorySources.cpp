/*
 * Answers the history's questions from the queue manager, the configuration and the status
 * figures, and passes its two requests on to the results hub and the queue manager.
 */
#include "history/HistorySources.h"

#include "config/Configuration.h"
#include "foundation/ResultsNotificationHub.h"
#include "queue/BackupQueueManager.h"

namespace KeptoraNative::Model {

BackupStatistics1& EngineHistorySources::LiveStatistics() { return configuration_.backupStatistics; }

// Without a status source the snapshot is a default-constructed one, so Capture needs no check of
// its own.
BackupStatusStatistics2Static EngineHistorySources::StatusSnapshot() {
  return status_ != nullptr ? BackupStatusStatistics2Static(*status_) : BackupStatusStatistics2Static();
}

std::vector<FileBackupStatus> EngineHistorySources::FailureRecords() { return queue_.FailureRecords(); }

int64_t EngineHistorySources::PendingFiles() { return queue_.pending() != nullptr ? queue_.pending()->tree.Count() : 0; }

int64_t EngineHistorySources::DoneFiles() { return queue_.DoneCount(); }

void EngineHistorySources::PublishBackupComplete() { results_.backupComplete.Fire(); }

void EngineHistorySources::NewBackupCycle() { queue_.NewBackupCycle(); }

}  // namespace KeptoraNative::Model
