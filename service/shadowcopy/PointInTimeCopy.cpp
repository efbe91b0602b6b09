#include "service/shadowcopy/PointInTimeCopy.h"

#include <thread>

#include "foundation/FileVersion.h"
#include "foundation/TextConversion.h"
#include "service/shadowcopy/ShadowCopyErrors.h"

namespace KeptoraNative {

namespace {

Platform::FileInfo InfoOf(Platform::File& source, const std::wstring& sourcePath) {
  Platform::FileInfo info;
  const Platform::Status status = source.GetInfo(&info);
  if (!status.ok()) throw CopyFailure(status, sourcePath);
  return info;
}

}  // namespace

PointInTimeCopyResult TakePointInTimeCopy(Platform::FileSystem& fileSystem, Platform::File& source,
                                          Platform::File& copy, const std::string& copyFolder,
                                          const std::wstring& sourcePath, const PointInTimeCopyPolicy& policy) {
  PointInTimeCopyResult result;
  if (fileSystem.CloneFile(source, copy).ok()) {
    Platform::FileInfo info;
    const Platform::Status status = copy.GetInfo(&info);
    if (!status.ok()) throw CopyFailure(status, sourcePath);
    result.bytes = info.size;
    result.cloned = true;
    return result;
  }
  // A free-space figure that cannot be read stops nothing: a copy that
  // runs out of room fails on its own.
  int64_t available = 0;
  if (fileSystem.AvailableBytes(copyFolder, &available).ok()) {
    const int64_t size = InfoOf(source, sourcePath).size;
    if (size > available - policy.freeSpaceMargin) {
      throw CTarnCopyException(L"Not enough free space to copy " + sourcePath + L": " + std::to_wstring(size) +
                               L" bytes and a margin of " + std::to_wstring(policy.freeSpaceMargin) + L" needed, " +
                               std::to_wstring(available) + L" free in " + Ostrel::Text::Utf8ToWide(copyFolder));
    }
  }
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (attempt > 1 && policy.pause.count() > 0) std::this_thread::sleep_for(policy.pause);
    const Platform::FileInfo before = InfoOf(source, sourcePath);
    const Platform::Status status = fileSystem.CopyFileContent(source, copy, &result.bytes);
    if (!status.ok()) throw CopyFailure(status, sourcePath);
    const Platform::FileInfo after = InfoOf(source, sourcePath);
    result.plainCopies = attempt;
    // The one version rule: a rewrite that put the last-write time back
    // still moves the change time. Kernels before 6.13 move the times in
    // clock ticks of a few milliseconds, so a rewrite of the same length
    // within one tick of the first look can pass unseen there.
    if (FileVersion::Of(before) == FileVersion::Of(after) && result.bytes == after.size) return result;
  }
  throw CSnapshotException(L"The file changed during each of " + std::to_wstring(policy.attempts) +
                           L" attempts to copy it: " + sourcePath);
}

}  // namespace KeptoraNative
