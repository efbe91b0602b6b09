#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/StartupOptions.h"
#include "crawler/CrawlJob.h"
#include "crawler/CrawlingState.h"
#include "crawler/SelectionRules.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "foundation/ResultsNotificationHub.h"
#include "foundation/Timer.h"
#include "foundation/TimerScheduler.h"
#include "platform/FileSystem.h"
#include "queue/BackupQueue.h"
#include "queue/InFlightFiles.h"
#include "queue/FileBackupStatus.h"
#include "queue/QueueCollaborators.h"

namespace KeptoraNative::Model {

class BackupQueueManager;

// Ticks the manager's status watch every 10 seconds.
class BackupStatusWatchTimer : public Ostrel::Threading::Timer {
 public:
  BackupStatusWatchTimer(BackupQueueManager& manager, Ostrel::Threading::TimerScheduler& scheduler);
  ~BackupStatusWatchTimer() override { Stop(); }
  void OnTimer() override;

 private:
  BackupQueueManager& manager_;
};

// Decides which files are out of date and in which order they go: owns the
// pending queue (files to upload, plus the crawl work list), the done set
// (files whose upload was attempted), the crawler and the status watch.
// Called from the crawler, the dispatchers, the watcher, the controller, the
// timer and pipe commands; the trees' locks are the only locks (the done
// tree's first when both are held).
class BackupQueueManager : public Ostrel::SignalEventNotification0,
                           public Ostrel::SignalEventNotification1<std::wstring>,
                           public CrawlerManager {
 public:
  struct Environment {
    Configuration& configuration;
    const StartupOptions& options;
    SelectionRules& selection;
    Platform::FileSystem& fileSystem;
    DiagnosticLog& log;
    ResultsNotificationHub& results;
    EngineNotificationCenter& engine;
    Ostrel::Threading::TimerScheduler& timers;
    BackupCycleAccess& cycle;
    ControllerAccess& controller;
    QueueStateStore& stateStore;
    TransferRates& rates;
    CrawlJob::Environment crawler;
    // The user-interface text of a key (the key itself until texts exist).
    std::function<std::wstring(const std::wstring&)> text;
  };
  static Environment DefaultEnvironment();

  explicit BackupQueueManager(Environment environment = DefaultEnvironment());
  ~BackupQueueManager() override;

  // Builds the exclusions, creates the queues and the crawler on first use,
  // reads the state files when `loadState`, and starts the status watch.
  void Start(bool loadState);
  // Ends fetching, crawling and waiting (the engine stops), and stops the
  // status watch, waiting for a tick in progress.
  void Stop();

  // CrawlerManager
  void Throttle() override;
  bool AddFile(const std::wstring& path, bool forced) override;
  bool AddListedFile(const std::wstring& path, const std::string& nativePath, bool forced) override;
  bool TakesExaminedFiles() const override { return true; }
  bool WantsListedFile(const std::wstring& path, bool forced) override;
  bool AddExaminedFile(const std::wstring& path, const FileIdentity& identity, bool forced) override;
  bool IsFolderToVisit(const std::wstring& path) override;
  bool IsFolderToCrawl(const std::wstring& path) override;
  void OnFolderListed(const std::wstring& path, const std::wstring* failure) override;

  // The next file to upload (left pending); false once the engine stops,
  // or once `giveUp` is set (a dispatcher that stops sets it, then the wake
  // event and the pending queue's file-added event).
  // With `inFlight`, the next file no other worker has, claimed for the
  // caller (who releases it once done with it).
  bool FetchNextFile(FileQueueInfo* info, Ostrel::Threading::ResetEvent& wakeEvent,
                     const std::atomic<bool>* giveUp = nullptr, InFlightFiles* inFlight = nullptr);
  // Whether the file lies on a network file system.
  bool IsOnNetworkFileSystem(const std::wstring& path) const {
    return environment_.selection.OnNetworkFileSystem(path);
  }
  // A dispatcher finished with a file. With `setBackupTime` the record's
  // backup time becomes `capturedAt` (when the content the server now holds
  // was read), or now when that is not set.
  void CompleteFile(const FileQueueInfo& info, bool setBackupTime, Utility::DateTime capturedAt = {});
  void RefreshRecord(BackupQueue& queue, FileQueueInfo info, bool setBackupTime, Utility::DateTime capturedAt = {});
  void LowerPriorityEverywhere(const std::wstring& path, double factor);
  void RemoveEverywhere(const std::wstring& path);
  void UploadNow(const std::wstring& path);
  bool HandleChangedPath(const std::wstring& path, bool onlyIfWatching, bool forced, bool recursive);
  void LowerExtension(const std::wstring& extension);
  void Refilter();
  void RetryFailed();
  void NewBackupCycle();
  void OnWatchTimer();
  // Whether the regular file `target` behind the link at `path` may be
  // backed up (it passes the rules itself, and the link's owner may read it).
  bool LinkTargetAllowed(const std::wstring& path, const std::string& target, const Platform::FileInfo& link,
                         const Platform::FileInfo& file);
  // Smoothed seconds left; -1 when unknown.
  int64_t EstimateTimeToFinish();
  // The estimate as the last EstimateTimeToFinish left it. Any thread.
  int64_t LastTimeToFinishEstimate() const { return timeToFinishEstimate_; }

  // Totals for the statistics.
  int64_t DoneCount();
  int64_t TotalCount();
  int64_t CountWithBackupTime();
  int64_t PendingBytes();
  // The bytes of the files whose upload was attempted.
  int64_t DoneBytes();
  int64_t FailureCount();
  // The files whose last attempt failed, from both queues.
  std::vector<FileBackupStatus> FailureRecords();

  // Holds the manager busy (the status watch rests) while the controller
  // rebuilds the queues.
  void Hold() { ++busy_; }
  void Release() { --busy_; }
  // Saves the queue state now, unless it was never loaded; true when saved.
  bool SaveState();
  // Runs `read` while no thread changes the lowered extensions the queue
  // keeps in the settings (to save the settings while the workers run).
  void WithSettingsHeldStill(const std::function<void()>& read);
  // The state files could not be read: the queues are rebuilt by crawling.
  void OnStateMissing();
  BackupCycleAccess& cycle() { return environment_.cycle; }

  BackupQueueSignalled* pending() { return pending_.get(); }
  BackupQueue* done() { return done_.get(); }
  CrawlJob* crawler() { return crawler_.get(); }

  std::atomic<bool> stopping{false};
  std::atomic<bool> dirty{false};
  std::atomic<bool> stateNotLoaded{true};
  std::atomic<bool> refiltering{false};
  Ostrel::EventSource<Ostrel::SignalEventNotification0> resetListeners;
  Ostrel::EventSource<Ostrel::SignalEventNotification1<std::wstring>> changeListeners;

 private:
  // OnPendingQueueEmpty, through the pending queue's empty notification.
  void Notify() override;
  // A path changed in one of the queues: passed on.
  void Notify(const std::wstring& path) override;

  void ExamineFile(const std::wstring& path, const FileIdentity& identity, bool forced);
  float PriorityOf(const FileQueueInfo& record, Utility::DateTime lastWriteTime, int64_t size);

  Environment environment_;
  std::atomic<int> busy_{0};
  std::atomic<int64_t> timeToFinishEstimate_{0};
  Utility::DateTime lastStateSave_;
  Utility::DateTime lastCycleCheck_;
  std::atomic<double> forcedBoost_{0};
  std::unique_ptr<CrawlJob> crawler_;
  std::unique_ptr<BackupQueueSignalled> pending_;
  std::unique_ptr<BackupQueue> done_;
  std::unique_ptr<BackupStatusWatchTimer> watchTimer_;
  // Guards the configuration's "ExtensionsLowered": lowered and cleared by
  // commands while the crawler reads it for every file's priority.
  std::mutex extensionsLock_;
  struct FetchLimits {
    uint32_t waitMs;
    // Counted by every upload worker that fetches.
    std::atomic<uint32_t> skipCount{0};
  } fetchLimits_;
  std::mutex startLock_;
};

// The process's manager.
BackupQueueManager& GetBackupQueueManager();

}  // namespace KeptoraNative::Model
