#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crawler/FileQueueInfo.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/EventSource.h"
#include "foundation/ResultTypes.h"
#include "foundation/ResultsNotificationHub.h"
#include "foundation/SignalEventNotification.h"
#include "network/WebserviceRequestPoster.h"
#include "upload/RateMeter.h"
#include "upload/SenderReports.h"

namespace KeptoraNative::Model {

// What the user interface is shown of the file being sent: its path and
// how far it has come (a negative fraction tells a failure's level).
using ProgressTextObserver = Ostrel::SignalEventNotification2<std::wstring, float>;

// A dispatcher's voice: announces the file it starts, turns its sender's
// progress and results into rates, progress for the display and the
// results events, and keeps what the statistics show of the current file.
// The dispatcher's thread drives it; other threads read the current entry.
class DispatcherNotifier : public Ostrel::SignalEventNotification2<std::wstring, int32_t>,
                           public WebserviceRequestPoster::ProgressObserver,
                           public SenderReports {
 public:
  struct Environment {
    ResultsNotificationHub& results;
    EngineNotificationCenter& engine;
    DiagnosticLog& log;
    RateMeterPair* meters;  // null: no rates kept (the prefetcher)
    Ostrel::EventSource<ProgressTextObserver>* progress;  // null: nobody is shown progress
  };

  explicit DispatcherNotifier(Environment environment) : environment_(environment) {}

  // Work on `entry` begins. A prefetcher's start is kept and published with
  // the first outcome, so that files the server already has are announced
  // only when that is known.
  void SetCurrent(const FileQueueInfo& entry, bool prefetchMode);
  void ClearCurrent();
  std::optional<FileQueueInfo> Current() const;

  // The outcome for `path`, published on the results hub.
  void PublishResult(const std::wstring& path, int32_t resultCode, int32_t level);

  // The sender's result notifications: (path, level).
  void Notify(const std::wstring& path, const int32_t& level) override;
  // The sender's progress: (path, fraction of the file, bytes of this piece or -1).
  void Notify(const std::wstring& path, const float& fraction, const int32_t& bytes) override;

  // SenderReports
  void OnFileResult(const std::wstring& path, int32_t resultCode) override;
  void OnSegmentDone(const std::wstring& path, int64_t bytesDone, int64_t totalBytes) override;

  // The last state reported for a file: (path, result code).
  std::pair<std::wstring, int32_t> LastReport() const;

 private:
  void PublishKeptStart();

  Environment environment_;
  mutable std::mutex lock_;
  std::optional<FileQueueInfo> current_;       // guarded by lock_
  std::optional<EventLog> keptStart_;          // guarded by lock_
  std::pair<std::wstring, int32_t> lastReport_;  // guarded by lock_
};

}  // namespace KeptoraNative::Model
