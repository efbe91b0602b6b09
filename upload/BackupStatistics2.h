#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "queue/QueueCollaborators.h"

namespace KeptoraNative {
class Configuration;
class SelectionRules;
}  // namespace KeptoraNative

namespace KeptoraNative::Model {

class RateMeterPair;

// How far the backup has come, for the user interface and the console.
class IBackupStatusStatistics2 {
 public:
  virtual ~IBackupStatusStatistics2() = default;
  virtual int64_t FilesBackedUp() = 0;
  virtual int64_t FilesEverBackedUp() = 0;
  virtual int64_t BytesToBackup() = 0;
  virtual int64_t BytesBackedUp() = 0;
  virtual int64_t NumFiles() = 0;
  virtual double CurrentBytesPerSecIntraTransfer() = 0;
  virtual double CurrentBytesPerSec() = 0;
  virtual std::wstring TimeToFinishString() = 0;
  virtual std::vector<std::wstring> BackupFolders() = 0;
  virtual std::vector<std::wstring> ExcludeFolders() = 0;
};

// The live figures, read from the pipe and console threads while the
// dispatchers work: each value comes from its owner under the owner's lock
// (the queue trees, the rate pair, the selection rules' published lists).
// The folder list is read as the configuration's lists are everywhere: it
// changes only while the backup is stopped.
class BackupStatistics2 final : public IBackupStatusStatistics2 {
 public:
  BackupStatistics2(BackupQueueManager& queue, Configuration& configuration, SelectionRules& selection,
                    RateMeterPair& rates)
      : queue_(queue), configuration_(configuration), selection_(selection), rates_(rates) {}

  int64_t FilesBackedUp() override;
  int64_t FilesEverBackedUp() override;
  int64_t BytesToBackup() override;
  // The done side, which grows as files are backed up, rather than the
  // queue's total a second time.
  int64_t BytesBackedUp() override;
  int64_t NumFiles() override;
  // The rate of the transfer's second meter; -1 before it has one.
  double CurrentBytesPerSecIntraTransfer() override;
  double CurrentBytesPerSec() override;
  std::wstring TimeToFinishString() override;
  std::vector<std::wstring> BackupFolders() override;
  std::vector<std::wstring> ExcludeFolders() override;

 private:
  BackupQueueManager& queue_;
  Configuration& configuration_;
  SelectionRules& selection_;
  RateMeterPair& rates_;
};

// The figures at one moment, which can be archived for the user interface.
// Taken value by value, so not one consistent cut across all of them.
class BackupStatusStatistics2Static final : public IBackupStatusStatistics2 {
 public:
  BackupStatusStatistics2Static() = default;
  explicit BackupStatusStatistics2Static(IBackupStatusStatistics2& source);

  int64_t FilesBackedUp() override { return numFilesBackedUp_; }
  int64_t FilesEverBackedUp() override { return numFilesEverBackedUp_; }
  int64_t BytesToBackup() override { return bytesToBackup_; }
  int64_t BytesBackedUp() override { return bytesBackedUp_; }
  int64_t NumFiles() override { return numFiles_; }
  double CurrentBytesPerSecIntraTransfer() override { return currentBytesPerSecIntraTransfer_; }
  double CurrentBytesPerSec() override { return currentBytesPerSec_; }
  std::wstring TimeToFinishString() override { return timeToFinishString_; }
  std::vector<std::wstring> BackupFolders() override { return backupFolders_; }
  std::vector<std::wstring> ExcludeFolders() override { return excludeFolders_; }

  bool operator==(const BackupStatusStatistics2Static& other) const;

  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    using boost::serialization::make_nvp;
    archive& make_nvp("numFilesBackedUp", numFilesBackedUp_);
    archive& make_nvp("numFilesEverBackedUp", numFilesEverBackedUp_);
    archive& make_nvp("numFiles", numFiles_);
    archive& make_nvp("currentBytesPerSecIntraTransfer", currentBytesPerSecIntraTransfer_);
    archive& make_nvp("currentBytesPerSec", currentBytesPerSec_);
    archive& make_nvp("timeToFinishString", timeToFinishString_);
    archive& make_nvp("backupFolders", backupFolders_);
    archive& make_nvp("excludeFolders", excludeFolders_);
    archive& make_nvp("bytesBackedUp", bytesBackedUp_);
    archive& make_nvp("bytesToBackup", bytesToBackup_);
  }

 private:
  auto Fields() const {
    return std::tie(numFilesBackedUp_, numFilesEverBackedUp_, bytesToBackup_, bytesBackedUp_, numFiles_,
                    currentBytesPerSecIntraTransfer_, currentBytesPerSec_, timeToFinishString_, backupFolders_,
                    excludeFolders_);
  }

  int64_t numFilesBackedUp_ = 0;
  int64_t numFilesEverBackedUp_ = 0;
  int64_t bytesToBackup_ = 0;
  int64_t bytesBackedUp_ = 0;
  int64_t numFiles_ = 0;
  double currentBytesPerSecIntraTransfer_ = 0;
  double currentBytesPerSec_ = 0;
  std::wstring timeToFinishString_;
  std::vector<std::wstring> backupFolders_;
  std::vector<std::wstring> excludeFolders_;
};

inline bool BackupStatusStatistics2Static::operator==(const BackupStatusStatistics2Static& other) const {
  return Fields() == other.Fields();
}

// The rates the queue manager estimates the time to finish from: the
// transfer's smoothed byte rate, and the files backed up this session per
// second of it.
class StatisticsRates final : public TransferRates {
 public:
  StatisticsRates(RateMeterPair& rates, Configuration& configuration)
      : rates_(rates), configuration_(configuration) {}

  double BytesPerSecond() override;
  // 0 while the session has no start, or no time has passed since it.
  double FilesPerSecond() override;

 private:
  RateMeterPair& rates_;
  Configuration& configuration_;
};

}  // namespace KeptoraNative::Model

BOOST_CLASS_VERSION(KeptoraNative::Model::BackupStatusStatistics2Static, 0)
