/*
 * Answers how far the backup has come, as live figures, as a copy of them, and as the rates used
 * for estimating the time left. The live class keeps no figures of its own: each call goes to the
 * queue, the rate meters, the configuration or the selection rules. The copy is filled by calling
 * any such source once per figure, and afterwards no longer needs it.
 */
#include "upload/BackupStatistics2.h"

#include "config/Configuration.h"
#include "crawler/SelectionRules.h"
#include "foundation/DateTime.h"
#include "queue/BackupQueueManager.h"
#include "upload/RateMeter.h"
#include "upload/StatusTexts.h"

namespace KeptoraNative::Model {

using Utility::DateTime;

int64_t BackupStatistics2::FilesBackedUp() { return queue_.DoneCount(); }

int64_t BackupStatistics2::FilesEverBackedUp() { return queue_.CountWithBackupTime(); }

int64_t BackupStatistics2::BytesToBackup() { return queue_.PendingBytes(); }

int64_t BackupStatistics2::BytesBackedUp() { return queue_.DoneBytes(); }

int64_t BackupStatistics2::NumFiles() { return queue_.TotalCount(); }

double BackupStatistics2::CurrentBytesPerSecIntraTransfer() { return rates_.Rate(1); }

double BackupStatistics2::CurrentBytesPerSec() { return rates_.Smoothed(); }

std::wstring BackupStatistics2::TimeToFinishString() { return TimeToFinishText(queue_.EstimateTimeToFinish()); }

std::vector<std::wstring> BackupStatistics2::BackupFolders() { return configuration_.FoldersToBackup; }

// The list the selection rules work with, whereas the backup folders come straight from the
// configuration.
std::vector<std::wstring> BackupStatistics2::ExcludeFolders() { return selection_.workingExclusions(); }

// The live operations move meters and estimates as they answer, so the
// order of the calls is part of the copy.
BackupStatusStatistics2Static::BackupStatusStatistics2Static(IBackupStatusStatistics2& source) {
  numFilesBackedUp_ = source.FilesBackedUp();
  numFilesEverBackedUp_ = source.FilesEverBackedUp();
  numFiles_ = source.NumFiles();
  currentBytesPerSecIntraTransfer_ = source.CurrentBytesPerSecIntraTransfer();
  currentBytesPerSec_ = source.CurrentBytesPerSec();
  timeToFinishString_ = source.TimeToFinishString();
  backupFolders_ = source.BackupFolders();
  excludeFolders_ = source.ExcludeFolders();
  bytesToBackup_ = source.BytesToBackup();
  bytesBackedUp_ = source.BytesBackedUp();
}

double StatisticsRates::BytesPerSecond() { return rates_.Smoothed(); }

double StatisticsRates::FilesPerSecond() {
  const DateTime start = configuration_.backupStatistics.dateBackupSessionStart;
  if (!start.IsSet()) return 0;
  // The cast comes before the division, so fractions of a second count.
  const double seconds =
      static_cast<double>(DateTime::Now().Raw() - start.Raw()) / DateTime::kTicksPerSecond;
  // A clock set back gives a negative span. Returning 0 here avoids a negative rate as well as a
  // division by zero.
  if (seconds <= 0) return 0;
  const auto files = static_cast<int64_t>(configuration_.backupStatistics.numFilesSuccess);
  // An average over the whole session, not a recent rate: 150 files in 60 seconds give 2.5, and
  // idle time lowers it.
  return static_cast<double>(files) / seconds;
}

}  // namespace KeptoraNative::Model
