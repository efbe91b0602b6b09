/*
 * Steers the engine's life: it loads the settings, runs the crawler, watcher and upload workers as
 * one, and saves the state at the end. Start either begins a backup through StartBackup and
 * InitializeBackup or arms a timer that later calls StartNow. Suspend undoes InitializeBackup, and
 * a restart is a Suspend followed by a Start. `active_` tells whether a backup is running,
 * `started_` whether the first one has begun, and `stopping_` stays set once Stop was called.
 * Events from the watcher, the shell and the user interface come in through the Notify overloads.
 */
#include "app/KeptoraController.h"

#include "config/DataFolder.h"
#include "config/EngineActivity.h"
#include "config/SettingsLock.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "history/BackupHistory.h"
#include "history/HistorySources.h"
#include "ipc/TroubleTexts.h"
#include "network/ErrorReport.h"
#include "upload/StatusTexts.h"

namespace KeptoraNative {

namespace {

using Utility::DateTime;

// Hands the controller's Stop to the display, which runs it on its thread.
class CloseProgramInvoke : public DispatchCommandBase {
 public:
  explicit CloseProgramInvoke(KeptoraController& controller) : controller_(controller) {}
  void Execute() override { controller_.Stop(); }

 private:
  KeptoraController& controller_;
};

// Ending separators do not count, so /data/ and /data are the same folder. The size check in the
// loops keeps the root, a lone separator, from becoming empty.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  const PathRules& rules = PathRules::Native();
  std::wstring left = rules.NormaliseLastDoubleSeparator(a);
  std::wstring right = rules.NormaliseLastDoubleSeparator(b);
  while (left.size() > 1 && left.back() == rules.Separator()) left.pop_back();
  while (right.size() > 1 && right.back() == rules.Separator()) right.pop_back();
  return rules.ComparisonForm(left) == rules.ComparisonForm(right);
}

}  // namespace

DelayStartTimer::DelayStartTimer(KeptoraController& controller, Ostrel::Threading::TimerScheduler& scheduler,
                                 bool veryFast)
    : Timer(scheduler), controller_(controller) {
  // The first backup waits 5 minutes (300000 ms), or 15 seconds with --veryFast.
  periodMs = veryFast ? 15000 : 300000;
}

void DelayStartTimer::OnTimer() {
  Stop();  // the delay is over once
  // StartNow may reset delayStartTimer_, which owns this object, so nothing may touch a member
  // after this call.
  controller_.StartNow();
}

Utility::InactiveTimer::InactiveTimer(Platform::SystemServices& services, Ostrel::Threading::TimerScheduler& scheduler)
    : Timer(scheduler), services_(services) {
  periodMs = 10000;
}

void Utility::InactiveTimer::OnTimer() {
  // When the system gives no idle time, both values keep their last reading.
  if (auto idle = services_.IdleMilliseconds()) {
    idleSeconds = *idle / 1000;
    KeptoraNative::idleSeconds = idleSeconds.load();  // read by the requests' "its" field
  }
}

KeptoraController::KeptoraController(Environment environment) : environment_(std::move(environment)) {
  Environment& env = environment_;
  active_ = stopping_ = started_ = false;
  dispatchers_.Replace(env.makeDispatchers());
  activityState_ = std::make_unique<ActivityState>(env.results, env.engine);
  env.engine.userInterfaceEvent.Subscribe(&env.ui);
  env.engine.accountProblem.Subscribe(this);
  env.engine.certificateWarning.Subscribe(static_cast<Ostrel::SignalEventNotification0*>(this));
  env.ui.appearing.Subscribe(this);
  inactiveTimer_ = std::make_unique<Utility::InactiveTimer>(env.services, env.timers);
  inactiveTimer_->Start();
  // Loads the settings and prepares the queue, but leaves the backup itself to the delay timer or
  // to StartNow. The watcher follows because it needs the loaded FoldersToBackup; changes are thus
  // noticed during the delay too.
  Start(true, false);
  RecreateWatcher();
  // Last: a request must not meet a controller still being built.
  env.userInterfaceLink.StartPipeServer(*this);
}

KeptoraController::~KeptoraController() { StopWorkers(); }

// Ends what runs by itself, beginning with the timers, since they start other work. Stop calls
// this and the destructor calls it again, so each step has to bear being repeated.
void KeptoraController::StopWorkers() {
  Environment& env = environment_;
  if (delayStartTimer_) delayStartTimer_->Stop();
  inactiveTimer_->Stop();
  env.queue.Stop();
  // After the status timer, which starts the periodic checks.
  env.login.Cancel();
  if (auto* crawler = env.queue.crawler()) crawler->WaitForThread();
  if (std::unique_ptr<WatcherPart> watcher = TakeWatcher()) watcher->Stop();
  if (DispatcherPart* dispatchers = dispatchers_()) dispatchers->Stop();
}

void KeptoraController::Publish(const std::wstring& text) { environment_.results.message.Fire(text); }

void KeptoraController::ReportSettingsProblem(const std::wstring& report) {
  // An empty report means there is nothing to tell, which lets callers pass on the result of a
  // Load unchecked.
  if (report.empty()) return;
  // The log file is not attached yet; the entry is kept until it is.
  environment_.log.WriteMessage(report);
  environment_.err << Ostrel::Text::WideToUtf8(report) << "\n" << std::flush;
}

// Called in two ways: (true, false) from the constructor reads the files and delays the backup,
// while (false, true) from the restarts keeps the settings in memory and begins at once.
void KeptoraController::Start(bool loadConfiguration, bool startNow) {
  Environment& env = environment_;
  env.ui.OnEngineStarting();
  const std::wstring dataFolder = GetDataFolder();
  bool configurationMissing = false;
  if (loadConfiguration) {
    // A failed load does not end the start. A missing file is only noted, for the message further
    // down; other trouble is reported straight away, and the start goes on.
    try {
      ReportSettingsProblem(env.configuration.Load());
    } catch (const Ostrel::FileNotFoundException&) {
      configurationMissing = true;
    } catch (const OstrelException& e) {
      ReportSettingsProblem(L"Error reading configuration file\n" + e.Message());
    }
    // Tried separately, so that trouble with the configuration does not keep the runtime file from
    // being read.
    try {
      ReportSettingsProblem(env.runtime.Load());
    } catch (const Ostrel::FileNotFoundException&) {
      // No runtime file yet: a first start.
    } catch (const OstrelException& e) {
      ReportSettingsProblem(L"Error reading configuration file\n" + e.Message());
    }
    env.history.Load();
    LoadEngineSettings();
  }
  env.userInterfaceLink.RecreateResultsLogs();
  env.log.SetFile(PathRules::Native().Join(dataFolder, L"log.txt"), std::wstring(kProductName) + L" log", true);
  // Subscribed once: a second subscription would complete every cycle twice.
  if (!subscribedToResults_) {
    env.results.backupComplete.Subscribe(static_cast<Ostrel::SignalEventNotification0*>(this));
    shellMessages.Subscribe(this);
    subscribedToResults_ = true;
  }
  if (configurationMissing) {
    env.out << "Configuration file doesn't exist. Using default settings.\nUse " << "Online Backup"
            << " -h for usage info.\n"
            << std::flush;
  }
  if (loadConfiguration) env.ui.OnEngineStarted();

  if (!loadConfiguration || startNow) {
    started_ = true;
    StartBackup(loadConfiguration);
  } else {
    // The queue starts without its saved state for now; StartNow has it loaded later through
    // StartBackup(true).
    env.queue.Start(false);
    env.ui.OnStartDelayed(true);
    if (delayStartTimer_) delayStartTimer_->Stop();
    delayStartTimer_ = std::make_unique<DelayStartTimer>(*this, env.timers, env.options.veryFast != 0);
    delayStartTimer_->Start();
  }
  // Records the folders and the account this start uses. ApplyConfiguration compares new settings
  // with this record to tell whether they changed.
  SaveRuntimeConfiguration();
}

// Begins the first backup if none has begun, cutting the delay short; later calls only inform the
// display. The delay timer, the console start-up and each shell request come through here.
void KeptoraController::StartNow() {
  if (!started_) {
    if (delayStartTimer_) {
      delayStartTimer_->Stop();
      delayStartTimer_.reset();
    }
    // Set before the work, so that a StartNow reached from within StartBackup does not begin a
    // second backup.
    started_ = true;
    StartBackup(true);
  }
  environment_.ui.OnStartedNow();
}

void KeptoraController::StartBackup(bool loadState) {
  Environment& env = environment_;
  // A running crawler and running workers must not use the queues while these are started again.
  // At the first start active_ is false and this returns at once.
  Suspend();
  initializingBackup = true;
  env.ui.OnQueuePreparing();
  env.queue.Start(loadState);
  env.ui.OnQueuePrepared();
  // ApplyConfiguration sets this flag before a restart when the folders or the account changed.
  // The queue is then filtered again and the crawl restarted; clearing the flag first makes that
  // happen once.
  if (env.configuration.foldersChangedFromCommandline) {
    env.configuration.foldersChangedFromCommandline = false;
    env.queue.Refilter();
    if (auto* crawler = env.queue.crawler()) crawler->RequestRestart();
  }
  initializingBackup = false;
  InitializeBackup();
  // When run as a service, a StatusRunning of 0 in the runtime settings suspends the backup right
  // after its set-up. A console run ignores the value.
  if (env.options.runningAsService && env.runtime.StatusRunning == 0) Suspend();
  CheckLogin(false);
}

void KeptoraController::InitializeBackup() {
  Environment& env = environment_;
  // Each activation gets new workers: those of the last one were stopped by Suspend, and a stopped
  // set is not started again.
  ReplaceDispatchers();
  // Kept if already set, so resuming after a Suspend carries on the same session.
  if (!env.configuration.backupStatistics.dateBackupSessionStart.IsSet()) {
    env.configuration.backupStatistics.dateBackupSessionStart = DateTime::Now();
  }
  env.ui.ShowBackupActivated();
  Publish(GetText(L"InitializingBackup") + L"...");
  if (auto* crawler = env.queue.crawler()) crawler->StartCrawler();
  // From here on Suspend has something to undo; while this is false it returns without doing
  // anything.
  active_ = true;
  RecreateWatcher();
  dispatchers_()->ShowProgressOn(env.ui);
  dispatchers_()->Start();
  env.engine.activeStateChanged.Fire(OnActiveStatusChangedTag{});
}

// The old watcher is stopped before the new one is made, so the two never report the same change.
// The new one is set up outside the lock and stored last, so a thread asking for WatchedFolders
// does not wait for the set-up and gets zeros meanwhile.
void KeptoraController::RecreateWatcher() {
  if (std::unique_ptr<WatcherPart> watcher = TakeWatcher()) watcher->Stop();
  std::unique_ptr<WatcherPart> watcher = environment_.makeWatcher();
  watcher->Subscribe(this, this);
  watcher->Start(environment_.configuration.FoldersToBackup);
  std::lock_guard<std::mutex> hold(watcherLock_);
  fsWatcher_ = std::move(watcher);
}

// Moving the pointer out leaves fsWatcher_ null, so just one caller gets the watcher and stops it,
// and does so without holding the lock. Later callers get null, which each of them checks for.
std::unique_ptr<WatcherPart> KeptoraController::TakeWatcher() {
  std::lock_guard<std::mutex> hold(watcherLock_);
  return std::move(fsWatcher_);
}

std::pair<int64_t, int64_t> KeptoraController::WatchedFolders() {
  std::lock_guard<std::mutex> hold(watcherLock_);
  if (!fsWatcher_) return {0, 0};
  return {fsWatcher_->WatchedFolders(), fsWatcher_->UnwatchedFolders()};
}

// Brings a running backup to rest. The crawler and the watcher, which find work, end before the
// upload workers, which do it. Listeners are told only when all three have stopped.
void KeptoraController::Suspend() {
  Environment& env = environment_;
  if (!active_) return;
  Publish(GetText(L"Suspending") + L"...");
  // Stop sets stopping_ before it calls Suspend, so at the end of the engine only the message
  // above is published and StopWorkers does the stopping.
  if (stopping_) return;
  env.ui.OnSuspending();
  if (auto* crawler = env.queue.crawler()) {
    // What the crawler reads (the exclusions, the lists) is rebuilt by the
    // next start; it must have stopped reading (bounded: a crawler hung on a
    // dead mount is logged and left to end by itself).
    crawler->StopCrawler();
    crawler->WaitForThread();
  }
  active_ = false;
  if (std::unique_ptr<WatcherPart> watcher = TakeWatcher()) watcher->Stop();
  if (DispatcherPart* dispatchers = dispatchers_()) dispatchers->Stop();
  // Sets the activity value to 1. It has to come after the workers have stopped, because a late
  // progress report would turn the value back to 0.
  env.results.backupSuspended.Fire();
  env.ui.ShowBackupSuspended();
  Publish(GetText(L"BackupSuspended"));
  env.engine.activeStateChanged.Fire(OnActiveStatusChangedTag{});
}

void KeptoraController::RestartEngine() {
  Suspend();
  // No file is read again: the settings and the queue's state are used as they are in memory.
  Start(false, true);
}

void KeptoraController::RefreshBackup() {
  environment_.log.Write(L"Refreshing backup");
  environment_.out << "Refreshing backup\n" << std::flush;
  environment_.queue.RetryFailed();
}

// Gives up the current backup cycle and begins a new one from a fresh crawl. Hold and Release
// enclose the whole restart, so a return added in between must release the queue as well.
void KeptoraController::ConfirmRestartBackup() {
  Environment& env = environment_;
  env.log.WriteMessage(L"ConfirmRestartBackup");
  env.queue.Hold();
  Suspend();
  Model::BackupCycleAccess& cycle = env.queue.cycle();
  Model::CycleStatus status = cycle.CurrentStatus();
  // Only an unfinished cycle is closed as aborted; one that already ended keeps its result.
  if (status != Model::CycleStatus::Completed && status != Model::CycleStatus::Aborted) {
    cycle.CompleteCycle(Model::CycleStatus::Aborted);
  }
  cycle.StartNewCycle();
  cycle.NotifyChanged();
  env.engine.refreshRequested.Fire();
  // Without queues there are no results to reset, but the new cycle and the restart go ahead all
  // the same.
  if (env.queue.pending() != nullptr) {
    env.queue.pending()->tree.ResetResultHistory();
    env.queue.done()->tree.ResetResultHistory();
    env.queue.resetListeners.Fire();
    env.queue.RetryFailed();
    if (auto* crawler = env.queue.crawler()) crawler->RequestRestart();
    env.queue.Refilter();
  }
  Suspend();
  Start(false, true);
  env.queue.Release();
}

// Replaces the settings in memory with those at `path` while their readers rest, then saves them.
// After that it restarts the backup, or refilters the queue and resumes, or just resumes,
// depending on `restart` and on whether the folders or the account changed. A failed load is
// logged and the later steps still run, so paused parts are not left standing.
void KeptoraController::ApplyConfiguration(bool restart, const std::wstring& path, Platform::FileSystem& files) {
  Environment& env = environment_;
  env.log.Write(L"Applying configuration");
  env.log.Write(L"Current conf backup folders: ");
  for (const auto& folder : env.configuration.FoldersToBackup) env.log.Write(folder);
  env.log.Write(L"Current backup folders: ");
  for (const auto& folder : env.runtime.FoldersToBackup) env.log.Write(folder);
  // The crawler and the upload workers read the settings the load
  // replaces: they rest meanwhile and resume below unless the backup
  // restarts anyway. A file in flight is sent again from where the server's
  // copy ends.
  CrawlJob* pausedCrawler = nullptr;
  // Remembered so that `resume` does not set workers going in a backup that was suspended before
  // the call.
  const bool pausedWorkers = active_;
  if (pausedWorkers) {
    if (auto* crawler = env.queue.crawler()) {
      crawler->StopCrawler();
      crawler->WaitForThread();
      pausedCrawler = crawler;
    }
    // active_ stays true during this pause, so a Suspend further down still does its full work and
    // tells its listeners.
    if (DispatcherPart* dispatchers = dispatchers_()) dispatchers->Stop();
  }
  auto resume = [&] {
    if (!pausedWorkers) return;
    if (pausedCrawler != nullptr) pausedCrawler->StartCrawler();
    StartNewDispatchers();
  };
  bool loaded = false;
  // Taken exclusively, while the watcher's callbacks take it shared: this waits for callbacks in
  // progress and keeps new ones out until the unlock.
  std::unique_lock<std::shared_mutex> replacing(SettingsReplacementLock());
  // The login check reads the account and the servers' addresses on its own
  // thread: one in flight ends here (its thread too), and no tick can start
  // another while the lock is held. The next check reads the new settings.
  env.login.Cancel();
  try {
    env.configuration.Load(path, env.options, files);
    loaded = true;
    TakeEngineSettingsBeside(path, files);
  } catch (const OstrelException& e) {
    env.log.WriteMessage(L"Error reading configuration file\n" + e.Message());
  }
  env.log.Write(L"New backup folders: ");
  for (const auto& folder : env.configuration.FoldersToBackup) env.log.Write(folder);

  const std::wstring dataFolder = GetDataFolder();
  bool listed = false;
  // The data folder holds the engine's own log, settings and history, which change as it runs, so
  // it is kept on the list of excluded folders. It is added only when missing; SameFolder also
  // recognises it when written with an ending separator.
  for (const auto& folder : env.configuration.ExcludeFolders) listed = listed || SameFolder(folder, dataFolder);
  if (!listed) env.configuration.ExcludeFolders.push_back(dataFolder);
  // Released before the steps below, which may stop the watcher while one of its callbacks is
  // waiting for this lock.
  replacing.unlock();
  // Kept at once, not only at the stop: the settings survive a crash, and
  // whoever reads the file next sees what the engine uses.
  if (loaded) SaveConfiguration();

  // The runtime settings still hold what the last start recorded. The lists are compared in order,
  // so the same folders in another order count as a change.
  const bool changed = env.runtime.FoldersToBackup != env.configuration.FoldersToBackup ||
                       env.runtime.UserName != env.configuration.UserName;
  if (changed) {
    env.configuration.foldersChangedFromCommandline = true;
    if (restart) {
      Suspend();
      Start(false, true);
    } else {
      // Without a restart StartBackup does not run, so its refiltering is done here, and the flag
      // is cleared to keep the next start from repeating it.
      env.configuration.foldersChangedFromCommandline = false;
      env.queue.Refilter();
      if (auto* crawler = env.queue.crawler()) crawler->RequestRestart();
      resume();
    }
  } else if (restart) {
    Suspend();
    Start(false, true);
  } else {
    resume();
  }
}

// Workers are stopped before they are replaced. The old set comes back from Replace after the
// slot's lock is released and is destroyed at the end of this function, so its destructor does not
// hold up threads that use the slot.
void KeptoraController::ReplaceDispatchers() {
  if (DispatcherPart* dispatchers = dispatchers_()) dispatchers->Stop();
  std::unique_ptr<DispatcherPart> replaced = dispatchers_.Replace(environment_.makeDispatchers());
}

void KeptoraController::StartNewDispatchers() {
  ReplaceDispatchers();
  dispatchers_()->ShowProgressOn(environment_.ui);
  dispatchers_()->Start();
}

// Ends the engine in a fixed order: announce it, stop whatever runs, save, then close the link to
// the user interface. RunEngine takes its exit status from the result stored in stateSavedAtStop_.
void KeptoraController::Stop() {
  Environment& env = environment_;
  // exchange lets only the first caller through; a second one returns at once, even while the
  // first is still stopping the workers.
  if (stopping_.exchange(true)) return;
  Suspend();
  env.engine.engineStopping.Fire();
  env.ui.RequestStop();
  // Every timer and worker ends, and a callback in progress is waited for,
  // before anything is saved: the saved state must not change underneath,
  // and nothing may run on into objects that die when the process exits.
  StopWorkers();
  bool saved = true;
  if (!env.ui.OwnsConfiguration()) saved = SaveRuntimeConfiguration();
  // The save stands before `&& saved` on purpose: the other way round, one failed save would skip
  // those after it. With false from the runtime settings, the configuration and the state are
  // still written and the result stays false.
  saved = SaveConfiguration() && saved;
  saved = FlushState() && saved;
  stateSavedAtStop_ = saved;
  // Nothing is served once the engine has stopped, nor while the process
  // ends.
  env.userInterfaceLink.StopPipeServer();
  env.ui.OnEngineStopped();
}

// Brings the runtime copy up to date before writing it, so even if the write fails, the copy in
// memory matches the settings in use.
bool KeptoraController::SaveRuntimeConfiguration() {
  Environment& env = environment_;
  env.runtime.FoldersToBackup = env.configuration.FoldersToBackup;
  env.runtime.UserName = env.configuration.UserName;
  try {
    env.runtime.Save();
    return true;
  } catch (const OstrelException& e) {
    env.log.Write(e.Message());
    env.engine.trouble.SaveFailed(EngineTrouble::Saved::Settings, e.Message());
    return false;
  }
}

void KeptoraController::CheckLogin(bool asynchronous) {
  environment_.login.Check(asynchronous, environment_.configuration.UserName, environment_.configuration.PassWord);
}

namespace {

std::string EngineSettingsPath() {
  return Ostrel::Text::WideToUtf8(
      PathRules::Native().Join(GetDataFolder(), Ostrel::Text::Utf8ToWide(EngineSettings::kFileName)));
}

}  // namespace

void KeptoraController::LoadEngineSettings() {
  Environment& env = environment_;
  if (env.engineSettings == nullptr) return;
  // A missing file gives the defaults. A file that cannot be read is reported, and the values in
  // memory stay, because the assignment is never reached.
  try {
    *env.engineSettings =
        EngineSettings::Load(EngineSettingsPath(), Platform::FileSystem::Default()).value_or(EngineSettings());
  } catch (const OstrelException& e) {
    ReportSettingsProblem(L"Error reading configuration file\n" + e.Message());
  }
  // Applied after the file, so a count from the command line wins over the stored one. Only a
  // positive count does so.
  if (env.options.uploadWorkers > 0) env.engineSettings->uploadWorkers = env.options.uploadWorkers;
}

// Looks for an engine settings file in the same folder as `path`: for /tmp/new/settings it tries
// /tmp/new/ followed by kFileName. If the path has no slash, or the file is missing or cannot be
// read, the current engine settings stay as they are.
void KeptoraController::TakeEngineSettingsBeside(const std::wstring& path, Platform::FileSystem& files) {
  Environment& env = environment_;
  if (env.engineSettings == nullptr) return;
  const std::string native = Ostrel::Text::WideToUtf8(path);
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos) return;
  std::optional<EngineSettings> applied;
  try {
    applied = EngineSettings::Load(native.substr(0, slash + 1) + EngineSettings::kFileName, files);
  } catch (const OstrelException& e) {
    env.log.WriteMessage(L"Error reading configuration file\n" + e.Message());
    return;
  }
  if (!applied) return;
  *env.engineSettings = *applied;
  env.log.Write(L"Upload workers: " + std::to_wstring(applied->UploadWorkers()));
  try {
    applied->Save(EngineSettingsPath(), Platform::FileSystem::Default());
  } catch (const OstrelException& e) {
    // Taken, but not kept for the next start: trouble the user is shown.
    const std::wstring reason = L"Error saving configuration\n" + e.Message();
    env.log.WriteMessage(reason);
    env.engine.trouble.SaveFailed(EngineTrouble::Saved::Settings, reason);
  }
}

void KeptoraController::PrepareManualUpload(const std::wstring& path) {
  // Both calls are made under the slot's lock, so they reach the same set of workers even if the
  // main loop is about to replace it.
  dispatchers_.With([&path](DispatcherPart& dispatchers) {
    dispatchers.ResetWakeEvent();
    dispatchers.DropFileOutsideFolder(path);
  });
}

bool KeptoraController::SaveConfiguration() {
  Environment& env = environment_;
  // When the user interface owns the configuration there is nothing to write here, and that counts
  // as success; false would make Stop report a lost state.
  if (env.ui.OwnsConfiguration()) return true;
  try {
    // The queue lowers extensions in the settings from its workers' threads.
    env.queue.WithSettingsHeldStill([&env] { env.configuration.Save(); });
    env.engine.trouble.SaveSucceeded(EngineTrouble::Saved::Settings);
    return true;
  } catch (const OstrelException& e) {
    // An exception without text gets a fixed one, so that the log and the trouble report carry a
    // reason.
    const std::wstring reason = e.Message().empty() ? L"Error serializing configuration" : e.Message();
    env.log.Write(reason);
    env.engine.trouble.SaveFailed(EngineTrouble::Saved::Settings, reason);
    return false;
  }
}

void KeptoraController::SaveSettings() {
  SaveConfiguration();
  SaveHistory();
}

bool KeptoraController::SaveHistory() {
  // A history that cannot be written costs the history, not the stop.
  try {
    environment_.history.Save();
    environment_.engine.trouble.SaveSucceeded(EngineTrouble::Saved::History);
    return true;
  } catch (const OstrelException& e) {
    environment_.log.Write(e.Message());
    environment_.engine.trouble.SaveFailed(EngineTrouble::Saved::History, e.Message());
    return false;
  }
}

void KeptoraController::SetWakeEvent() {
  dispatchers_.With([](DispatcherPart& dispatchers) { dispatchers.SetWakeEvent(); });
}

bool KeptoraController::DropFile(const std::wstring& path) {
  // Stays false when there are no workers, since With does not run the lambda then.
  bool dropped = false;
  dispatchers_.With([&](DispatcherPart& dispatchers) { dropped = dispatchers.DropFile(path); });
  return dropped;
}

bool KeptoraController::FlushState() {
  flushingState = true;
  Model::BackupQueueManager& queue = environment_.queue;
  // Queues that were never loaded are not saved (they would overwrite the
  // files unread): nothing failed.
  bool saved = queue.stateNotLoaded || queue.SaveState();
  // SaveHistory comes first in the expression, so the history is written even if saving the queues
  // failed.
  saved = SaveHistory() && saved;
  flushingState = false;
  return saved;
}

// Puts together one answer for the user interface. The crawler and the pending queue may be
// absent, which reads as not crawling and nothing to back up, and the transfer part is filled only
// when there are statistics.
UI::EngineControl::Status KeptoraController::CurrentStatus() {
  Model::BackupQueueManager& queue = environment_.queue;
  Status status;
  status.crawling = queue.crawler() != nullptr && queue.crawler()->IsCrawling();
  status.toBackup = queue.pending() != nullptr ? queue.pending()->tree.Count() : 0;
  status.backedUp = queue.CountWithBackupTime();
  status.failures = queue.FailureCount();
  status.cycleStatus = static_cast<int32_t>(queue.cycle().CurrentStatus());
  std::tie(status.watchedFolders, status.unwatchedFolders) = WatchedFolders();
  status.trouble = Ipc::TroubleRecordOf(environment_.engine.trouble.Now());
  if (Model::IBackupStatusStatistics2* statistics = environment_.statistics) {
    status.uploads = true;
    // Read once, so that the rate and the finishing time in one answer agree even if the backup is
    // suspended in between.
    const bool active = active_;
    std::optional<int64_t> rate;
    if (Model::UploadMoving(active, status.trouble.offline, statistics->CurrentBytesPerSecIntraTransfer())) {
      rate = static_cast<int64_t>(statistics->CurrentBytesPerSec());
    }
    // Asked for either way: asking moves the estimate along.
    std::wstring timeToFinish = statistics->TimeToFinishString();
    // While no finishing time can be known, the estimate gives way to the text for -1.
    if (!Model::FinishTimeKnown(active, status.trouble.offline)) timeToFinish = Model::TimeToFinishText(-1);
    status.transfer =
        Status::Transfer{statistics->BytesBackedUp(), statistics->BytesToBackup(), rate, std::move(timeToFinish)};
  }
  return status;
}

void KeptoraController::Notify() {
  Model::BackupCycleAccess& cycle = environment_.queue.cycle();
  cycle.CompleteCycle(Model::CycleStatus::Completed);
  cycle.NotifyChanged();
}

void KeptoraController::ShellCommand(const std::wstring& verb, const std::wstring& path,
                                      const Platform::PeerCredentials& requester) {
  // Kept only while the message is delivered: the Notify overload for shell commands reads it to
  // open a page for the user who asked. Forget resets it on leaving, also after an exception, so
  // that a later message is not answered to this user.
  shellRequester_ = requester;
  struct Forget {
    Platform::PeerCredentials& requester;
    ~Forget() { requester = Platform::PeerCredentials{}; }
  } forget{shellRequester_};
  shellMessages.Fire(verb, path);
}

void KeptoraController::Notify(const std::wstring& command, const std::wstring& path) {
  // Any shell request ends the start delay, even one whose command is neither of the two below.
  StartNow();
  if (command == L"sendFile") {
    environment_.results.fileMessage.Fire(path, GetText(L"ManualUploadingFileFromShellExtension"));
    environment_.queue.UploadNow(path);
    environment_.ui.OnFileRequested(path);
  } else if (command == L"fileInfo") {
    // A file that cannot be shown is only noted in the log; the results page is opened either way.
    if (!environment_.ui.CanShowFile(path)) {
      // The engine has no desktop: what would be a message box is logged.
      environment_.log.Write(L"Keptora: " + GetText(L"FileNotInQueue"));
    }
    const auto [address, query] = Network::ResultsPageAddress(path, environment_.configuration);
    environment_.ui.OpenPage(address, query, shellRequester_);
  }
}

void KeptoraController::Notify(const std::wstring& path, const bool& recursive) {
  // The watcher's thread reads the settings and the rules: never while an
  // apply replaces them.
  std::shared_lock<std::shared_mutex> settings(SettingsReplacementLock());
  environment_.queue.HandleChangedPath(path, true, false, recursive);
}

void KeptoraController::Notify(void* const&, const std::wstring& oldPath, const std::wstring& newPath) {
  std::shared_lock<std::shared_mutex> settings(SettingsReplacementLock());
  Model::BackupQueueManager& queue = environment_.queue;
  // Does nothing until the queues exist, or when the setting for this kind of watching is off.
  if (!environment_.configuration.enable2FileSystemWatch || queue.pending() == nullptr) return;
  // A folder: its old nodes go from both queues and the new one is crawled
  // whole. A file: queued under its new name ahead of others, and gone
  // under the old one.
  if (auto* crawler = queue.crawler(); crawler != nullptr && crawler->AddFolderToCrawl(newPath, false, true)) {
    queue.pending()->Remove(oldPath);
    queue.done()->Remove(oldPath);
    return;
  }
  // The old name is removed only once the new one has been accepted; if AddFile refuses it, the
  // entries under the old name stay.
  if (queue.AddFile(newPath, false)) {
    queue.LowerPriorityEverywhere(newPath, 2.0);
    queue.RemoveEverywhere(oldPath);
  }
}

// Limits the notice to one a day. The difference in ticks is divided by the ticks of a day: 36
// hours give 1.5 and show it, while exactly 24 hours give 1.0 and do not.
void KeptoraController::Notify(const OnAccountProblemTag&) {
  Configuration& configuration = environment_.configuration;
  const DateTime now = DateTime::Now();
  const double days = static_cast<double>(now.Raw() - configuration.dateOfLastAccountStatusPrompt.Raw()) /
                      (86400.0 * DateTime::kTicksPerSecond);
  if (days > 1.0) {
    // Stored before the display is told, so a further report arriving meanwhile finds the new date
    // and stays quiet.
    configuration.dateOfLastAccountStatusPrompt = now;
    environment_.ui.OnAccountProblem();
  }
}

void KeptoraController::Notify(const OnUIAppearingTag&) { SetLastUIContact(DateTime()); }

void KeptoraController::Notify(const RequestProgramCloseTag&) {
  // Handed to the display's thread, because Stop waits for timers and workers to end and a caller
  // on one of their threads would wait for itself.
  environment_.ui.Invoke(std::make_shared<CloseProgramInvoke>(*this));
}

}  // namespace KeptoraNative
