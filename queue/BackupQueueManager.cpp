#include "queue/BackupQueueManager.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "config/SettingsLock.h"
#include "crawler/Drives.h"
#include "foundation/Exceptions.h"
#include "foundation/ResultTypes.h"
#include "foundation/TextRepository.h"
#include "foundation/TextConversion.h"
#include "queue/Priority.h"
#include "queue/QueueStateFiles.h"
#include "config/DataFolder.h"

namespace KeptoraNative::Model {

namespace {

using Ostrel::Text::WideToUtf8;
using Utility::DateTime;

constexpr int64_t kUpToDateMarginTicks = 10 * DateTime::kTicksPerSecond;
constexpr int kStreakLimit = 20;
constexpr int64_t kRecentFailureTicks = 5 * DateTime::kTicksPerSecond;

// Whether the file as it is now is the version its done record backed up.
// A record of a success that knows the version's stamp is held to the
// version rule itself. Other records (from the state files, which keep no
// stamp, or of a failure after an earlier backup) go by their times: the
// backup began more than 10 seconds after the last write, at the same size,
// and nothing has changed the file since the backup began, which its change
// time tells even when the last-write time was put back. The kernel stamps
// change times from a clock that may lag ours by a tick, hence a second's
// margin.
bool IsUpToDate(const FileQueueInfo& done, const FileIdentity& now) {
  if (done.version != 0 && !IsFailure(done.lastResult)) return done.version == now.version.Stamp();
  return done.lastBackupTime.Raw() - now.lastWriteTime.Raw() > kUpToDateMarginTicks &&
         done.size == static_cast<int64_t>(now.size) &&
         !(done.lastBackupTime.AddSeconds(-1) < DateTime::FromTimeSpec(now.version.changeTime));
}

int SuccessStreak(const FileQueueInfo& record) { return IsFailure(record.lastResult) ? 0 : record.resultStreak; }

}  // namespace

BackupStatusWatchTimer::BackupStatusWatchTimer(BackupQueueManager& manager,
                                               Ostrel::Threading::TimerScheduler& scheduler)
    : Timer(scheduler), manager_(manager) {
  periodMs = 10000;
}

void BackupStatusWatchTimer::OnTimer() { manager_.OnWatchTimer(); }

BackupQueueManager::Environment BackupQueueManager::DefaultEnvironment() {
  static QueueStateFiles stateStore(Platform::FileSystem::Default(), [] { return GetDataFolder(); },
                                    DiagnosticLog::Instance());
  return Environment{GetConfiguration(),
                     GetStartupOptions(),
                     GetSelectionRules(),
                     Platform::FileSystem::Default(),
                     DiagnosticLog::Instance(),
                     ResultsNotificationHub::Instance(),
                     EngineNotificationCenter::Instance(),
                     Ostrel::Threading::TimerScheduler::Default(),
                     GetCurrentCycle(),
                     GetControllerRelay(),
                     stateStore,
                     GetTransferRatesRelay(),
                     CrawlJob::DefaultEnvironment(),
                     [](const std::wstring& key) { return GetText(key); }};
}

BackupQueueManager::BackupQueueManager(Environment environment)
    : environment_(std::move(environment)),
      lastStateSave_(DateTime::Now()),
      fetchLimits_{environment_.options.veryFast ? 100u : 10000u} {}

BackupQueueManager::~BackupQueueManager() {
  if (watchTimer_) watchTimer_->Stop();
  Stop();
  crawler_.reset();
}

void BackupQueueManager::Start(bool loadState) {
  std::lock_guard<std::mutex> hold(startLock_);
  environment_.selection.BuildSystemExclusions();
  if (!pending_) {
    pending_ = std::make_unique<BackupQueueSignalled>();
    done_ = std::make_unique<BackupQueue>();
    pending_->emptyListeners.Subscribe(static_cast<Ostrel::SignalEventNotification0*>(this));
    pending_->changeListeners.Subscribe(static_cast<Ostrel::SignalEventNotification1<std::wstring>*>(this));
    done_->changeListeners.Subscribe(static_cast<Ostrel::SignalEventNotification1<std::wstring>*>(this));
    environment_.engine.queueCreated.Fire();
  }
  if (loadState) {
    stateNotLoaded = false;
    environment_.stateStore.LoadState(*this);
  }
  if (!crawler_) crawler_ = std::make_unique<CrawlJob>(*this, pending_->tree, environment_.crawler);
  if (!watchTimer_) {
    watchTimer_ = std::make_unique<BackupStatusWatchTimer>(*this, environment_.timers);
    watchTimer_->Start();
  }
}

void BackupQueueManager::Stop() {
  stopping = true;
  if (crawler_) crawler_->StopCrawler();
  if (pending_) pending_->stopped = true;
  // Waits for a tick in progress, so that nothing ticks into the save that
  // follows a stop.
  if (watchTimer_) {
    watchTimer_->Stop();
    watchTimer_.reset();
  }
}

void BackupQueueManager::Notify() {
  if (environment_.cycle.CurrentStatus() == CycleStatus::Running) {
    environment_.cycle.SetCurrentStatus(CycleStatus::Suspending);
    environment_.cycle.NotifyChanged();
  }
}

void BackupQueueManager::Notify(const std::wstring& path) { changeListeners.Fire(path); }

void BackupQueueManager::Throttle() {
  if (environment_.options.veryFast) return;
  if (pending_ && pending_->tree.Count() > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool BackupQueueManager::IsFolderToVisit(const std::wstring& path) {
  return environment_.selection.IsFolderToVisit(path);
}

bool BackupQueueManager::IsFolderToCrawl(const std::wstring& path) {
  return environment_.selection.IsFolderToCrawl(path);
}

bool BackupQueueManager::AddFile(const std::wstring& path, bool forced) {
  // Linux paths are already full; what needs resolving is the kind of file
  // behind them, so that sockets, FIFOs and devices are never opened.
  Platform::FileInfo info;
  const std::string native = WideToUtf8(path);
  if (!environment_.fileSystem.GetInfo(native, Platform::LinkPolicy::NoFollow, &info).ok()) {
    environment_.log.Write(L"Failed to determine file type: " + path);
    return false;
  }
  if (info.kind == Platform::EntryKind::Symlink) {
    const Platform::FileInfo link = info;
    std::string target;
    if (!environment_.fileSystem.ResolvePath(native, &target).ok() ||
        !environment_.fileSystem.GetInfo(target, Platform::LinkPolicy::Follow, &info).ok()) {
      environment_.log.Write(L"Failed to folllow link target for: " + path);
      return false;
    }
    if (info.kind == Platform::EntryKind::Regular && !LinkTargetAllowed(path, target, link, info)) return false;
  }
  if (info.kind == Platform::EntryKind::Special) {
    environment_.log.Write(L"Skipping special file: " + path);
    return false;
  }
  if (info.kind == Platform::EntryKind::Directory) return false;
  return AddListedFile(path, native, forced);
}

bool BackupQueueManager::LinkTargetAllowed(const std::wstring& path, const std::string& target,
                                           const Platform::FileInfo& link, const Platform::FileInfo& file) {
  // A link must not carry out what the rules keep in: the engine's own
  // settings (which hold the password), its temporary files, or anything
  // else excluded.
  if (!environment_.selection.IsFileSelected(Ostrel::Text::Utf8ToWide(target), false)) {
    environment_.log.Write(L"Skipping link to a file that is not backed up: " + path);
    return false;
  }
  // The service reads every file; through a link it reads only what the
  // link's owner could read himself, or any user could plant a link to a
  // secret and have it uploaded.
  if (environment_.options.runningAsService && link.ownerId != 0) {
    const bool byOwner = file.ownerId == link.ownerId && (file.permissions & 0400) != 0;
    const bool byAnyone = (file.permissions & 0004) != 0;
    if (!byOwner && !byAnyone) {
      environment_.log.Write(L"Skipping link to a file its owner may not read: " + path);
      return false;
    }
  }
  return true;
}

bool BackupQueueManager::AddListedFile(const std::wstring& path, const std::string& nativePath, bool forced) {
  if (!WantsListedFile(path, forced)) return false;
  return AddExaminedFile(path, GetFileIdentity(nativePath, environment_.fileSystem), forced);
}

bool BackupQueueManager::WantsListedFile(const std::wstring& path, bool forced) {
  return forced || environment_.selection.IsFileSelected(path, false);
}

bool BackupQueueManager::AddExaminedFile(const std::wstring& path, const FileIdentity& identity, bool forced) {
  try {
    ExamineFile(path, identity, forced);
  } catch (const std::exception&) {
    environment_.log.Write(L"Insufficient rights to read file: " + path);
    return false;
  }
  return true;
}

float BackupQueueManager::PriorityOf(const FileQueueInfo& record, DateTime lastWriteTime, int64_t size) {
  PriorityInputs inputs;
  inputs.path = record.Path();
  inputs.lastWriteTime = lastWriteTime;
  inputs.lastBackupTime = record.lastBackupTime;
  inputs.successStreak = SuccessStreak(record);
  inputs.cycleBegun = environment_.cycle.CurrentBegun();
  inputs.size = size;
  std::lock_guard<std::mutex> hold(extensionsLock_);
  return ComputePriority(inputs, environment_.configuration.ExtensionsLowered, DateTime::Now(),
                         environment_.crawler.rules);
}

void BackupQueueManager::ExamineFile(const std::wstring& path, const FileIdentity& identity, bool forced) {
  dirty = true;
  if (!identity.ok) {
    // Not queued, so no failure of the queue counts it: the trouble does.
    if (!identity.unreadable.empty()) {
      environment_.engine.trouble.CannotRead(path, Ostrel::Text::Utf8ToWide(identity.unreadable), false);
    }
    throw OstrelException(L"Error accessing file while queueing");
  }
  environment_.engine.trouble.Readable(path);
  const int64_t size = static_cast<int64_t>(identity.size);

  FileQueueInfo record;
  bool known = false;
  // A first backup has nothing done yet; its files skip the look-up.
  if (!done_->tree.IsEmpty() && done_->Get(path, &record)) {
    if (IsUpToDate(record, identity)) {
      if (forced) environment_.results.fileMessage.Fire(path, environment_.text(L"FileIsUpToDate"));
      return;
    }
    if (record.resultStreak > kStreakLimit) {
      bool succeeding = !IsFailure(record.lastResult);
      bool completed = environment_.cycle.CurrentStatus() == CycleStatus::Completed;
      if (!forced && !(succeeding && completed)) return;
      record.lastResult = 0;
      record.resultStreak = 0;
      record.lastFailureTime = DateTime();
    }
    done_->Remove(path);
    known = true;
  }
  if (!known) {
    record = FileQueueInfo();
    record.lastWriteTime = identity.lastWriteTime;
    record.size = size;
  }
  record.path = path;
  auto prioritise = [&](FileQueueInfo& entry) {
    entry.priority = PriorityOf(entry, identity.lastWriteTime, size);
    if (forced) {
      entry.flags |= FileQueueInfo::kForced;
      entry.priority = static_cast<float>(entry.priority + forcedBoost_.load());
    }
  };
  prioritise(record);
  // Most files examined are not pending yet: try to add first, and take the
  // pending record only when there is one. A folder node left at the path
  // gives way to the file, so the record taken from the done set (the file's
  // history) always lands in the pending queue.
  if (pending_->AddIfAbsent(record)) return;
  FileQueueInfo pendingRecord;
  if (!pending_->Get(path, &pendingRecord)) return;  // finished by a dispatcher in between
  pendingRecord.path = path;
  prioritise(pendingRecord);
  pending_->Update(pendingRecord);
}

bool BackupQueueManager::FetchNextFile(FileQueueInfo* info, Ostrel::Threading::ResetEvent& wakeEvent,
                                       const std::atomic<bool>* giveUp, InFlightFiles* inFlight) {
  const auto idleWait = std::chrono::milliseconds(environment_.options.veryFast ? 100 : 1000);
  const auto claim = [inFlight](const FileQueueInfo& file) { return inFlight->Claim(file.Path()); };
  while (!stopping && (giveUp == nullptr || !*giveUp)) {
    const bool fetched = pending_ != nullptr &&
                         (inFlight != nullptr ? pending_->WaitNextTaken(info, claim, giveUp) : pending_->WaitNext(info, giveUp));
    if (!fetched) {
      wakeEvent.WaitFor(idleWait);
      continue;
    }
    // Read before it was claimed: another worker may have finished it and
    // given it back in between. Taken as it stands now, if still pending.
    if (inFlight != nullptr) {
      const std::wstring path = info->Path();
      if (!pending_->Get(path, info)) {
        inFlight->Release(path);
        continue;
      }
    }
    const DateTime failed = info->lastFailureTime;
    if (failed.IsSet() && DateTime::Now().Raw() - failed.Raw() < kRecentFailureTicks) {
      if (inFlight != nullptr) inFlight->Release(info->Path());
      LowerPriorityEverywhere(info->Path(), 0.9);
      if (++fetchLimits_.skipCount > 100) wakeEvent.WaitFor(std::chrono::milliseconds(fetchLimits_.waitMs));
      continue;
    }
    fetchLimits_.skipCount = 0;
    return true;
  }
  return false;
}

void BackupQueueManager::CompleteFile(const FileQueueInfo& info, bool setBackupTime, DateTime capturedAt) {
  dirty = true;
  FileQueueInfo ignored;
  if (!pending_->Get(info.Path(), &ignored)) return;
  pending_->Remove(info.Path());
  RefreshRecord(*done_, info, setBackupTime, capturedAt);
}

void BackupQueueManager::RefreshRecord(BackupQueue& queue, FileQueueInfo info, bool setBackupTime,
                                       DateTime capturedAt) {
  const FileQueueInfo given = info;
  try {
    if (setBackupTime) info.lastBackupTime = capturedAt.IsSet() ? capturedAt : DateTime::Now();
    info.priority = PriorityOf(info, info.lastWriteTime, info.size);
    queue.Update(info);
  } catch (const std::exception& e) {
    environment_.log.Write(L"File was moved while I was checking file info" + Ostrel::Text::Utf8ToWide(e.what()));
    queue.Update(given);
  }
}

void BackupQueueManager::LowerPriorityEverywhere(const std::wstring& path, double factor) {
  pending_->MultiplyPriority(path, factor);
  done_->MultiplyPriority(path, factor);
}

void BackupQueueManager::RemoveEverywhere(const std::wstring& path) {
  FileQueueInfo ignored;
  if (!pending_->Get(path, &ignored)) return;
  pending_->Remove(path);
  done_->Remove(path);
}

void BackupQueueManager::UploadNow(const std::wstring& path) {
  environment_.controller.PrepareManualUpload(path);
  HandleChangedPath(path, false, true, true);
  environment_.controller.SetWakeEvent();
}

bool BackupQueueManager::HandleChangedPath(const std::wstring& path, bool onlyIfWatching, bool forced,
                                           bool recursive) {
  if (onlyIfWatching && !environment_.configuration.enable2FileSystemWatch) return false;
  if (forced) {
    FileQueueInfo first;
    forcedBoost_ = pending_->tree.GetFirst(&first) ? static_cast<double>(first.priority) : 10000.0;
  }
  if (crawler_ && crawler_->AddFolderToCrawl(path, forced, recursive)) return true;
  return AddFile(path, forced);
}

void BackupQueueManager::LowerExtension(const std::wstring& givenExtension) {
  std::wstring extension = Ostrel::Text::ToLower(givenExtension);
  if (extension.size() > 1 && extension[0] == L'.') extension.erase(0, 1);
  pending_->tree.ScalePriority(extension, 0.9);
  std::lock_guard<std::mutex> hold(extensionsLock_);
  environment_.configuration.ExtensionsLowered[extension] += 1;
}

void BackupQueueManager::Refilter() {
  struct Flag {
    explicit Flag(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Flag() { flag = false; }
    std::atomic<bool>& flag;
  } hold(refiltering);
  auto selected = [this](const std::wstring& path) { return environment_.selection.IsFileSelected(path, true); };
  pending_->tree.RemoveUnselected(selected);
  done_->tree.RemoveUnselected(selected);
}

void BackupQueueManager::RetryFailed() {
  ++busy_;
  environment_.configuration.backupStatistics.Reset();
  for (const auto& record : done_->tree.TakeFailed()) pending_->tree.Put(record);
  done_->tree.ResetResultHistory();
  pending_->tree.ResetResultHistory();
  {
    std::lock_guard<std::mutex> hold(extensionsLock_);
    environment_.configuration.ExtensionsLowered.clear();
  }
  resetListeners.Fire();
  --busy_;
}

void BackupQueueManager::NewBackupCycle() {
  ++busy_;
  struct Release {
    std::atomic<int>& busy;
    ~Release() { --busy; }
  } release{busy_};
  Refilter();
  {
    std::scoped_lock both(done_->tree.lock(), pending_->tree.lock());
    std::vector<FileQueueInfo> moving;
    done_->tree.ForEachRecord([&moving](const FileQueueInfo& record) {
      if (record.lastBackupTime < record.lastWriteTime || (IsFailure(record.lastResult) && record.resultStreak > 0)) {
        moving.push_back(record);
      }
    });
    for (auto& record : moving) {
      done_->tree.Remove(record.Path());
      record.priority = PriorityOf(record, record.lastWriteTime, record.size);
      pending_->tree.Put(record);
    }
    done_->emptyNotified = done_->tree.IsEmpty();
    pending_->emptyNotified = pending_->tree.IsEmpty();
  }
  if (pending_->tree.IsEmpty()) return;
  environment_.results.fileMessage.Fire(std::wstring(), environment_.text(L"NewBackupCycle"));
  RetryFailed();
  CycleStatus status = environment_.cycle.CurrentStatus();
  if (status != CycleStatus::Completed && status != CycleStatus::Aborted) {
    environment_.cycle.CompleteCycle(CycleStatus::Aborted);
  }
  environment_.cycle.StartNewCycle();
  environment_.cycle.NotifyChanged();
}

void BackupQueueManager::OnWatchTimer() {
  if (refiltering || busy_ > 0 || !pending_) return;
  // The tick and what it notifies read the settings.
  std::shared_lock<std::shared_mutex> settings(SettingsReplacementLock());
  const DateTime now = DateTime::Now();
  // The test mode checks often enough for the servers' commands to be seen.
  if (now.SecondsSince(lastCycleCheck_) >= (environment_.options.veryFast ? 20 : 1800)) {
    lastCycleCheck_ = now;
    environment_.controller.PeriodicCheck();
  }
  if (dirty && now.SecondsSince(lastStateSave_) > (environment_.options.veryFast ? 5 : 60)) {
    lastStateSave_ = now;
    // The settings hold the rest of what a restart goes by (the crawl's
    // dates, a folder change still to apply, the counts): saved only at an
    // orderly stop, a kill would cost everything since then. They go with
    // the queues they describe.
    if (SaveState()) environment_.controller.SaveSettings();
  }
  environment_.cycle.OnStatusTick();
  environment_.engine.statusTick.Fire();
}

int64_t BackupQueueManager::EstimateTimeToFinish() {
  if (refiltering || !pending_) return timeToFinishEstimate_;
  const int64_t bytes = pending_->tree.TotalBytes();
  if (bytes <= 0) {
    timeToFinishEstimate_ = 0;
    return 0;
  }
  // Without a rate there is nothing to estimate from; a rate of zero must
  // not turn into an infinite or undefined number of seconds.
  const double byteRate = environment_.rates.BytesPerSecond();
  const double fileRate = environment_.rates.FilesPerSecond();
  double candidate = -1;
  if (byteRate > 0) candidate = bytes / byteRate;
  if (fileRate > 0) {
    double byFiles = static_cast<double>(pending_->tree.Count()) / fileRate;
    candidate = candidate < 0 ? byFiles : std::min(candidate, byFiles);
  }
  if (candidate < 0 || !std::isfinite(candidate)) {
    timeToFinishEstimate_ = -1;
    return -1;
  }
  const double whole = std::floor(std::min(candidate, 9.0e15));
  const double old = static_cast<double>(timeToFinishEstimate_.load());
  // Smoothing starts from the first real value: blending with "unknown"
  // (-1) would keep small estimates below zero, that is unknown, forever,
  // and blending with the 0 of an empty queue (or of no estimate yet) would
  // show 2 % of the real time and creep up from there.
  const double a = old <= 0 ? 0.0 : old <= whole ? 0.98 : 0.9;
  double estimate = (1 - a) * whole + a * old;
  timeToFinishEstimate_ = estimate < 0 ? -1 : static_cast<int64_t>(estimate);
  return timeToFinishEstimate_;
}

int64_t BackupQueueManager::DoneCount() { return done_ ? done_->tree.Count() : 0; }

int64_t BackupQueueManager::TotalCount() { return DoneCount() + (pending_ ? pending_->tree.Count() : 0); }

int64_t BackupQueueManager::CountWithBackupTime() {
  if (!pending_) return 0;
  return pending_->tree.CountWithBackupTime() + done_->tree.CountWithBackupTime();
}

int64_t BackupQueueManager::PendingBytes() { return pending_ ? pending_->tree.TotalBytes() : 0; }

int64_t BackupQueueManager::DoneBytes() { return done_ ? done_->tree.TotalBytes() : 0; }

int64_t BackupQueueManager::FailureCount() {
  // Files and folders that could not be read fail too, though the queue
  // never took them.
  const int64_t unreadable = environment_.engine.trouble.NotQueuedUnreadable();
  return unreadable + (pending_ ? pending_->tree.FailedCount() + done_->tree.FailedCount() : 0);
}

void BackupQueueManager::OnFolderListed(const std::wstring& path, const std::wstring* failure) {
  if (failure != nullptr) {
    environment_.engine.trouble.CannotRead(path, *failure, false);
  } else {
    environment_.engine.trouble.Readable(path);
  }
}

std::vector<FileBackupStatus> BackupQueueManager::FailureRecords() {
  std::vector<FileBackupStatus> records;
  if (!pending_) return records;
  for (NativeBackupQueueContainerTree* tree : {&pending_->tree, &done_->tree}) {
    for (const FileQueueInfo& info : tree->Failed()) {
      records.push_back(FileBackupStatus{info.Path(), info.size, info.lastFailureTime, info.resultStreak,
                                         info.lastResult});
    }
  }
  return records;
}

bool BackupQueueManager::SaveState() {
  if (stateNotLoaded) return false;
  // Cleared first: a change during the save makes it due again. A save
  // that failed stays due, to be tried at the next tick.
  dirty = false;
  std::wstring failure;
  if (environment_.stateStore.SaveState(*this, &failure)) {
    environment_.engine.trouble.SaveSucceeded(EngineTrouble::Saved::QueueState);
    return true;
  }
  environment_.engine.trouble.SaveFailed(EngineTrouble::Saved::QueueState, failure);
  dirty = true;
  return false;
}

void BackupQueueManager::WithSettingsHeldStill(const std::function<void()>& read) {
  std::lock_guard<std::mutex> hold(extensionsLock_);
  read();
}

void BackupQueueManager::OnStateMissing() { environment_.configuration.foldersChangedFromCommandline = true; }

BackupQueueManager& GetBackupQueueManager() {
  static auto* manager = new BackupQueueManager();  // never destroyed: threads use it until exit
  return *manager;
}

}  // namespace KeptoraNative::Model
