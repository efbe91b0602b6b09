#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

struct PointInTimeCopyPolicy {
  // Plain copies made before a file that keeps changing is given up.
  int attempts = 4;
  // Between two of them, so that a writer in the middle of a burst can
  // finish it.
  std::chrono::milliseconds pause{100};
  // Free space a plain copy leaves on the copy's file system: a copy that
  // would eat into it is not made (a clone takes no space of its own).
  int64_t freeSpaceMargin = int64_t{256} << 20;
};

struct PointInTimeCopyResult {
  int64_t bytes = 0;
  bool cloned = false;
  int plainCopies = 0;  // made before one was accepted; 0 for a clone
};

// Copies the whole of `source` into `copy` as the content of one moment: a
// clone where the file system can make one; else a plain copy, accepted only
// when the source's size, last-write time and change time are the same
// before and after it and the copy has that size, and made again up to the
// policy's number of attempts; a plain copy only when the file system of
// `copyFolder` (where `copy` lies) has room for it and the policy's margin.
// `sourcePath` names the source in messages. Raises CSnapshotException when
// the file never held still, and CTarnCopyException when there is no room or
// reading or writing failed.
PointInTimeCopyResult TakePointInTimeCopy(Platform::FileSystem& fileSystem, Platform::File& source,
                                          Platform::File& copy, const std::string& copyFolder,
                                          const std::wstring& sourcePath, const PointInTimeCopyPolicy& policy);

}  // namespace KeptoraNative
