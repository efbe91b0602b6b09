#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "app/ActivityState.h"
#include "app/ControllerParts.h"
#include "app/ControllerSteering.h"
#include "app/UIManager.h"
#include "config/Configuration.h"
#include "config/EngineSettings.h"
#include "config/RuntimeConfiguration.h"
#include "config/StartupOptions.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/ResultsNotificationHub.h"
#include "foundation/Timer.h"
#include "foundation/TimerScheduler.h"
#include "platform/SystemServices.h"
#include "queue/BackupQueueManager.h"
#include "upload/BackupStatistics2.h"

namespace KeptoraNative {

class KeptoraController;

// Starts the backup when the start-up delay is over.
class DelayStartTimer : public Ostrel::Threading::Timer {
 public:
  DelayStartTimer(KeptoraController& controller, Ostrel::Threading::TimerScheduler& scheduler, bool veryFast);
  ~DelayStartTimer() override { Stop(); }
  void OnTimer() override;

 private:
  KeptoraController& controller_;
};

namespace Utility {

// Reads, every 10 seconds, how long the users have been idle.
class InactiveTimer : public Ostrel::Threading::Timer {
 public:
  InactiveTimer(Platform::SystemServices& services, Ostrel::Threading::TimerScheduler& scheduler);
  ~InactiveTimer() override { Stop(); }
  void OnTimer() override;

  // Seconds since the last keyboard or mouse input, as of the last tick
  // (0 before the first, kept when the machine cannot tell).
  std::atomic<int64_t> idleSeconds{0};

 private:
  Platform::SystemServices& services_;
};

}  // namespace Utility

// The single object that owns and drives the running engine. Its
// operations run on the main loop's thread one at a time (commands from
// other threads are queued); event handlers run on the threads that publish.
class KeptoraController : public Ostrel::SignalEventNotification0,
                          public Ostrel::SignalEventNotification2<std::wstring, std::wstring>,
                          public Ostrel::SignalEventNotification2<std::wstring, bool>,
                          public Ostrel::SignalEventNotification3<void*, std::wstring, std::wstring>,
                          public Ostrel::SignalEventNotification1<OnAccountProblemTag>,
                          public Ostrel::SignalEventNotification1<OnUIAppearingTag>,
                          public Ostrel::SignalEventNotification1<RequestProgramCloseTag>,
                          public UI::EngineControl,
                          public ControllerSteering,
                          public Model::ControllerAccess {
 public:
  // Everything the controller drives, in the order it is needed.
  struct Environment {
    Configuration& configuration;
    RuntimeConfiguration& runtime;
    StartupOptions& options;
    DiagnosticLog& log;
    ResultsNotificationHub& results;
    EngineNotificationCenter& engine;
    Ostrel::Threading::TimerScheduler& timers;
    Platform::SystemServices& services;
    UI::UIManager& ui;
    Model::BackupQueueManager& queue;
    UserInterfaceLinkPart& userInterfaceLink;  // pipe server and results logs
    HistoryFilePart& history;
    LoginCheckPart& login;
    std::function<std::unique_ptr<DispatcherPart>()> makeDispatchers;
    std::function<std::unique_ptr<WatcherPart>()> makeWatcher;
    std::ostream& out;
    std::ostream& err;  // settings that could not be read are reported here too
    // The live transfer figures of the status block; none when null.
    Model::IBackupStatusStatistics2* statistics = nullptr;
    // The engine's own settings as it uses them (loaded at the start, kept
    // when applied); none when null.
    EngineSettings* engineSettings = nullptr;
  };
  static Environment DefaultEnvironment();

  // Builds the engine and loads its settings; the backup waits for StartNow
  // (or the delay).
  explicit KeptoraController(Environment environment);
  ~KeptoraController() override;

  void Start(bool loadConfiguration, bool startNow);
  void StartNow();
  void StartBackup(bool loadState);
  void InitializeBackup();
  void Suspend() override;
  void RestartEngine() override;
  void RefreshBackup() override;
  void ConfirmRestartBackup() override;
  // Reads the settings at `path` through `files`.
  void ApplyConfiguration(bool restart, const std::wstring& path, Platform::FileSystem& files) override;
  void ApplyConfiguration(bool restart, const std::wstring& path) {
    ApplyConfiguration(restart, path, Platform::FileSystem::Default());
  }
  // Orderly shutdown; runs once. Stops every timer and worker (waiting for
  // callbacks in progress), then saves the settings, the queues and the
  // history.
  void Stop() override;
  // False once a stop could not save all of the settings, the queues and
  // the history.
  bool StateSavedAtStop() const { return stateSavedAtStop_; }
  // Each false when its file could not be saved (the failure is logged).
  bool SaveRuntimeConfiguration();
  // The settings file, unless a user interface owns it.
  bool SaveConfiguration();
  bool SaveHistory();
  void CheckLogin(bool asynchronous);
  // The queues (unless never loaded) and the history.
  bool FlushState();

  // Model::ControllerAccess
  void PrepareManualUpload(const std::wstring& path) override;
  void PeriodicCheck() override { CheckLogin(true); }
  void SetWakeEvent() override;
  // The settings (unless a user interface owns them) and the history, kept
  // as they are now; a failure is logged and tried again at the next save.
  // Any thread, workers running or not.
  void SaveSettings() override;
  // Skips `path` if it is the file being sent now. Any thread.
  bool DropFile(const std::wstring& path) override;
  // Folders the watcher watches, and folders left to the crawler. Any
  // thread.
  std::pair<int64_t, int64_t> WatchedFolders() override;

  // UI::EngineControl
  Status CurrentStatus() override;

  bool active() const override { return active_; }
  // Raises the shell link's request, as the shell would, for `requester`.
  void ShellCommand(const std::wstring& verb, const std::wstring& path,
                    const Platform::PeerCredentials& requester) override;
  bool stopping() const { return stopping_; }
  bool started() const { return started_; }
  const ActivityState& activityState() const { return *activityState_; }
  Utility::InactiveTimer& inactiveTimer() { return *inactiveTimer_; }

  // The shell link's (command, path) requests.
  Ostrel::EventSource<Ostrel::SignalEventNotification2<std::wstring, std::wstring>> shellMessages;

 private:
  // OnCycleEvent: the backup is complete, or a certificate warning came.
  void Notify() override;
  // OnShellCommand
  void Notify(const std::wstring& command, const std::wstring& path) override;
  // OnPathChanged
  void Notify(const std::wstring& path, const bool& recursive) override;
  // OnPathRenamed
  void Notify(void* const& context, const std::wstring& oldPath, const std::wstring& newPath) override;
  void Notify(const OnAccountProblemTag&) override;
  void Notify(const OnUIAppearingTag&) override;
  void Notify(const RequestProgramCloseTag&) override;

  void RecreateWatcher();
  // The watcher, taken out of the controller under the lock.
  std::unique_ptr<WatcherPart> TakeWatcher();
  // Stops the upload workers and puts new ones, not started, in their place.
  void ReplaceDispatchers();
  // New upload workers, showing their progress, running.
  void StartNewDispatchers();
  void Publish(const std::wstring& text);
  // Timers, crawler, watcher and dispatchers; returns once none runs.
  void StopWorkers();
  // Logs and shows what went wrong reading a settings file ("" : nothing).
  void ReportSettingsProblem(const std::wstring& report);
  // The engine's own settings from the data folder, a value on the command
  // line winning.
  void LoadEngineSettings();
  // Takes the engine's own settings written beside an applied settings file
  // at `path`, if any, and keeps them in the data folder.
  void TakeEngineSettingsBeside(const std::wstring& path, Platform::FileSystem& files);

  Environment environment_;
  DispatcherSlot dispatchers_;
  // Replaced on the main loop; read there and, under the lock, elsewhere.
  std::unique_ptr<WatcherPart> fsWatcher_;
  std::mutex watcherLock_;
  std::unique_ptr<DelayStartTimer> delayStartTimer_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stateSavedAtStop_{true};
  std::atomic<bool> started_{false};
  std::unique_ptr<ActivityState> activityState_;
  std::unique_ptr<Utility::InactiveTimer> inactiveTimer_;
  bool subscribedToResults_ = false;
  // Who asked for the shell request being handled (main loop only); a
  // request raised without one opens no page.
  Platform::PeerCredentials shellRequester_{};
};

// The process's controller, created on first use.
KeptoraController& GetController();

}  // namespace KeptoraNative
