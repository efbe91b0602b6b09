/*
 * Turns one dispatcher's work into events for the results hub, the engine's progress and the
 * display. SetCurrent opens a file, the sender's notifications and PublishResult follow, and
 * ClearCurrent closes it. The current entry, the kept start and the last report share one mutex,
 * which is released before any event fires, so a listener may call Current or LastReport without
 * deadlock.
 */
#include "upload/DispatcherNotifier.h"

#include "foundation/TextRepository.h"

namespace KeptoraNative::Model {

namespace {

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  // "/a/b.txt" gives "b.txt"; a path without a slash is returned whole.
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A result as the display's fraction: done, or the failure's level below 0.
float FractionOfLevel(int32_t level) { return level == 0 ? 1.0f : -static_cast<float>(level); }

}  // namespace

void DispatcherNotifier::SetCurrent(const FileQueueInfo& entry, bool prefetchMode) {
  EventLog start;
  start.fileName = FileNameOf(entry.Path());
  start.filePath = entry.Path();
  start.actionText = GetText(L"Transferring") + L"...";
  start.resultCode = Transferring;
  start.severity = ErrorLevelOrdinary;
  start.fileSize = entry.size;
  {
    std::lock_guard<std::mutex> hold(lock_);
    current_ = entry;
    // Drops a start still kept for an earlier file, which would otherwise be published during this
    // one.
    keptStart_.reset();
    if (prefetchMode) keptStart_ = start;
  }
  if (prefetchMode) return;
  environment_.log.Write(L"Transferring " + entry.Path() + L" size=" + std::to_wstring(entry.size));
  environment_.results.fileResult.Fire(start);
  if (environment_.progress != nullptr) environment_.progress->Fire(entry.Path(), 0.0f);
}

void DispatcherNotifier::ClearCurrent() {
  // Must come before the lock is taken: it locks the same mutex, which is not recursive.
  PublishKeptStart();
  std::lock_guard<std::mutex> hold(lock_);
  current_.reset();
}

std::optional<FileQueueInfo> DispatcherNotifier::Current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

void DispatcherNotifier::PublishKeptStart() {
  std::optional<EventLog> start;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Taking the start out under the lock means it is published at most once, whichever outcome
    // comes first.
    start.swap(keptStart_);
  }
  if (start) environment_.results.fileResult.Fire(*start);
}

void DispatcherNotifier::PublishResult(const std::wstring& path, int32_t resultCode, int32_t level) {
  PublishKeptStart();
  environment_.results.fileEvent.Fire(path, static_cast<ResultCode>(resultCode), static_cast<ErrorLevel>(level));
}

void DispatcherNotifier::Notify(const std::wstring& path, const int32_t& level) {
  PublishKeptStart();
  // Level 0 becomes fraction 1.0 and level 2 becomes -2.0; -1 says that no piece of bytes goes
  // with it.
  Notify(path, FractionOfLevel(level), int32_t{-1});
}

void DispatcherNotifier::Notify(const std::wstring& path, const float& fraction, const int32_t& bytes) {
  if (environment_.meters != nullptr) environment_.meters->OnProgress(1, bytes);
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The size comes from the current entry, whatever path was passed, and stays 0 when there is
    // none.
    if (current_) size = current_->size;
  }
  // A negative fraction is a failure level and would give a negative byte count, so only the
  // display below receives it. For a file of 4000 bytes, 0.25 is reported as 1000 of 4000.
  if (fraction >= 0) {
    environment_.engine.uploadProgress.Fire(path, static_cast<int64_t>(fraction * static_cast<double>(size)), size);
  }
  if (environment_.progress != nullptr) environment_.progress->Fire(path, fraction);
}

void DispatcherNotifier::OnFileResult(const std::wstring& path, int32_t resultCode) {
  std::lock_guard<std::mutex> hold(lock_);
  // Only remembered for LastReport; no event is fired from here.
  lastReport_ = {path, resultCode};
}

void DispatcherNotifier::OnSegmentDone(const std::wstring& path, int64_t bytesDone, int64_t totalBytes) {
  environment_.engine.uploadProgress.Fire(path, bytesDone, totalBytes);
}

std::pair<std::wstring, int32_t> DispatcherNotifier::LastReport() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastReport_;
}

}  // namespace KeptoraNative::Model
