#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>

#include "config/ArchiveSupport.h"
#include "foundation/DateTime.h"

namespace KeptoraNative::Model {

// The statistics of one backup period, kept in the configuration and copied
// into each completed backup cycle.
struct BackupStatistics1 {
  Utility::DateTime dateBackupSessionStart;
  Utility::DateTime dateCrawlingLastFinished;
  Utility::DateTime dateCrawlingLastStarted;
  Utility::DateTime dateBackupStopped;
  int64_t numSegmentsPhysicallySent = 0;
  int64_t numSegmentsAlreadyHaveit = 0;
  int64_t numFilesAlreadyHaveit = 0;
  int64_t numFilesActuallyTransferred = 0;
  int64_t numFilesFailed = 0;
  int64_t numFilesSuccess = 0;
  int64_t numSegmentsFailed = 0;
  int64_t numFilesTransferredAtBeginningOfSession = 0;

  // A new period: starts now, every count 0.
  void Reset() {
    *this = BackupStatistics1();
    dateBackupSessionStart = Utility::DateTime::Now();
  }

  bool operator==(const BackupStatistics1&) const = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    using boost::serialization::make_nvp;
    archive& make_nvp("dateBackupSessionStart", dateBackupSessionStart);
    archive& make_nvp("dateCrawlingLastFinished", dateCrawlingLastFinished);
    archive& make_nvp("dateCrawlingLastStarted", dateCrawlingLastStarted);
    archive& make_nvp("dateBackupStopped", dateBackupStopped);
    archive& make_nvp("numSegmentsPhysicallySent", numSegmentsPhysicallySent);
    archive& make_nvp("numSegmentsAlreadyHaveit", numSegmentsAlreadyHaveit);
    archive& make_nvp("numFilesAlreadyHaveit", numFilesAlreadyHaveit);
    archive& make_nvp("numFilesActuallyTransferred", numFilesActuallyTransferred);
    archive& make_nvp("numFilesFailed", numFilesFailed);
    archive& make_nvp("numFilesSuccess", numFilesSuccess);
    archive& make_nvp("numSegmentsFailed", numSegmentsFailed);
    archive& make_nvp("numFilesTransferredAtBeginningOfSession", numFilesTransferredAtBeginningOfSession);
  }
};

}  // namespace KeptoraNative::Model

BOOST_CLASS_VERSION(KeptoraNative::Model::BackupStatistics1, 0)
