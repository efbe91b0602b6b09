#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <string>

#include "foundation/DateTime.h"

namespace KeptoraNative::Model {

// One file's last failure, as the backup history keeps it. Archiving it
// needs the archive forms of strings and times (ArchiveSupport.h).
struct FileBackupStatus {
  std::wstring filename;
  int64_t fileSize = 0;
  Utility::DateTime lastFailedAttempt;
  int32_t numOfFailures = 0;
  int32_t resultCode = 0;  // a ResultCode

  bool operator==(const FileBackupStatus&) const = default;

  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    using boost::serialization::make_nvp;
    archive& make_nvp("filename", filename);
    archive& make_nvp("fileSize", fileSize);
    archive& make_nvp("lastFailedAttempt", lastFailedAttempt);
    archive& make_nvp("numOfFailures", numOfFailures);
    archive& make_nvp("resultCode", resultCode);
  }
};

}  // namespace KeptoraNative::Model

BOOST_CLASS_VERSION(KeptoraNative::Model::FileBackupStatus, 0)
