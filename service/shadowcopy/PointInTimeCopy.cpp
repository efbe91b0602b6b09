#include "service/shadowcopy/PointInTimeCopy.h"

#include <thread>

#include "service/shadowcopy/ShadowCopyErrors.h"

namespace KeptoraNative {

namespace {

bool SameTime(const Platform::TimeSpec& a, const Platform::TimeSpec& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// The change time catches what the other two miss: a write of the same
// length whose writer set the last-write time back. Growth and shrinking
// always show in the size; a rewrite of the same length shows in the times
// only when they moved, and kernels before 6.13 move them in clock ticks of
// a few milliseconds, so such a rewrite within one tick of the first look
// can pass unseen there.
bool Unchanged(const Platform::FileInfo& before, const Platform::FileInfo& after) {
  return before.size == after.size && SameTime(before.lastWrite, after.lastWrite) &&
         SameTime(before.changeTime, after.changeTime);
}

Platform::FileInfo InfoOf(Platform::File& source, const std::wstring& sourcePath) {
  Platform::FileInfo info;
  const Platform::Status status = source.GetInfo(&info);
  if (!status.ok()) throw CopyFailure(status, sourcePath);
  return info;
}

}  // namespace

PointInTimeCopyResult TakePointInTimeCopy(Platform::FileSystem& fileSystem, Platform::File& source,
                                          Platform::File& copy, const std::wstring& sourcePath,
                                          const PointInTimeCopyPolicy& policy) {
  PointInTimeCopyResult result;
  if (fileSystem.CloneFile(source, copy).ok()) {
    Platform::FileInfo info;
    const Platform::Status status = copy.GetInfo(&info);
    if (!status.ok()) throw CopyFailure(status, sourcePath);
    result.bytes = info.size;
    result.cloned = true;
    return result;
  }
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (attempt > 1 && policy.pause.count() > 0) std::this_thread::sleep_for(policy.pause);
    const Platform::FileInfo before = InfoOf(source, sourcePath);
    const Platform::Status status = fileSystem.CopyFileContent(source, copy, &result.bytes);
    if (!status.ok()) throw CopyFailure(status, sourcePath);
    const Platform::FileInfo after = InfoOf(source, sourcePath);
    result.plainCopies = attempt;
    if (Unchanged(before, after) && result.bytes == after.size) return result;
  }
  throw CSnapshotException(L"The file changed during each of " + std::to_wstring(policy.attempts) +
                           L" attempts to copy it: " + sourcePath);
}

}  // namespace KeptoraNative
