#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/EngineCommands.h"
#include "config/StartupOptions.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "foundation/SignalEventNotification.h"
#include "ipc/PipeMessageCodec.h"
#include "ipc/PipeMessages.h"
#include "platform/SystemServices.h"

namespace KeptoraNative {

class Configuration;

namespace UI {

// Progress of the file being sent, from the dispatchers.
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void ShowProgress(const std::wstring& text, float fraction) = 0;
};

// What the main loop shows and what its console keys do, provided by the
// controller.
class EngineControl {
 public:
  struct Status {
    bool crawling = false;
    int64_t toBackup = 0;
    int64_t backedUp = 0;
    int64_t failures = 0;
    int32_t cycleStatus = 0;  // 0 Starting .. 4 Aborted
    // The transfer's figures, where there is an upload to show.
    struct Transfer {
      int64_t bytesBackedUp = 0;
      int64_t bytesToBackup = 0;
      // None while nothing moves.
      std::optional<int64_t> bytesPerSecond;
      std::wstring timeToFinish;
    };
    bool uploads = false;
    Transfer transfer;
    // Folders the watcher watches, and folders left to the crawler.
    int64_t watchedFolders = 0;
    int64_t unwatchedFolders = 0;
    Ipc::TroubleRecord trouble{};
  };
  virtual ~EngineControl() = default;
  virtual Status CurrentStatus() = 0;
  virtual void RefreshBackup() = 0;
  virtual void ConfirmRestartBackup() = 0;
  virtual void Suspend() = 0;
  virtual void Stop() = 0;
};

// How the controller talks to the user interface. Operations in the order
// the user interface expects them.
class UIManager : public ProgressObserver, public Ostrel::SignalEventNotification0 {
 public:
  ~UIManager() override = default;
  void ShowProgress(const std::wstring& text, float fraction) override { ShowProgressText(text, fraction); }
  virtual bool CanShowStatus() = 0;
  virtual void OnAccountProblem() = 0;
  virtual void OnEngineStarting() = 0;
  virtual void OnStartupHook() = 0;
  virtual void OnEngineStarted() = 0;
  virtual void OnSuspending() = 0;
  virtual void ShowBackupSuspended() = 0;
  virtual void OnStartDelayed(bool delayed) = 0;
  virtual void OnQueuePreparing() = 0;
  virtual void OnQueuePrepared() = 0;
  virtual void ShowBackupActivated() = 0;
  virtual void ShowProgressText(const std::wstring& text, float fraction) = 0;
  virtual void OnEngineStopped() = 0;
  virtual void OnStartedNow() = 0;
  virtual void RequestStop() = 0;
  virtual bool OwnsConfiguration() = 0;
  virtual bool CanShowFile(const std::wstring& path) = 0;
  virtual void Invoke(std::shared_ptr<DispatchCommandBase> command) = 0;
  virtual void OnFileRequested(const std::wstring& path) = 0;
  // The page's request data may carry the account's password: it goes to
  // the user interface that asked for the page, `requester`, and no other.
  virtual void OpenPage(const std::wstring& url, const std::wstring& data,
                        const Platform::PeerCredentials& requester) = 0;
  virtual void OpenPageVariant(const std::wstring& url, const std::wstring& data,
                               const Platform::PeerCredentials& requester) = 0;
  virtual bool ShowFileState(const std::wstring& path) = 0;
  virtual void OnUserInterfaceEvent() = 0;
  virtual void Run() {}

  // The user-interface event of the engine notification center.
  void Notify() override { OnUserInterfaceEvent(); }

  // Fired when the user interface appears.
  Ostrel::EventSource<Ostrel::SignalEventNotification1<OnUIAppearingTag>> appearing;
};

// Set once the main loop has run the controller's Stop; the service host
// waits for it.
extern std::atomic<bool> engineStopped;

// The engine's display: no window; its run loop is the engine's main loop on
// the thread that runs the engine. RequestStop may come from any thread.
class MacUIManager : public UIManager {
 public:
  struct Environment {
    StartupOptions& options;
    Configuration& configuration;
    std::ostream& console;
    Platform::ConsoleInput& keys;
    EngineCommandQueue& commands;
    DiagnosticLog& log;
    std::chrono::milliseconds round{1000};
  };
  static Environment DefaultEnvironment();

  explicit MacUIManager(Environment environment = DefaultEnvironment());

  // The engine the loop shows and steers; set before Run().
  void Attach(EngineControl* engine) { engine_ = engine; }
  // Where the user interface's notifications go; none until set. Any
  // thread.
  void AttachLogChannel(Ipc::PipeMessages* channel) { channel_ = channel; }
  // The status block of one round.
  std::string StatusBlock(const EngineControl::Status& status) const;

  bool CanShowStatus() override { return true; }
  void OnAccountProblem() override {}
  void OnEngineStarting() override {}
  void OnStartupHook() override {}
  void OnEngineStarted() override {}
  void OnSuspending() override {}
  void ShowBackupSuspended() override;
  void OnStartDelayed(bool) override {}
  void OnQueuePreparing() override {}
  void OnQueuePrepared() override {}
  void ShowBackupActivated() override;
  // Goes with the next batch: a burst of progress costs one write, and a
  // user interface that is not there one attempt a round.
  void ShowProgressText(const std::wstring& text, float fraction) override;
  void OnEngineStopped() override {}
  void OnStartedNow() override {}
  void RequestStop() override;
  bool StopRequested() const { return stopRequested_; }
  bool OwnsConfiguration() override { return false; }
  bool CanShowFile(const std::wstring&) override { return false; }
  void Invoke(std::shared_ptr<DispatchCommandBase>) override {}
  void OnFileRequested(const std::wstring&) override {}
  void OpenPage(const std::wstring& url, const std::wstring& data, const Platform::PeerCredentials& requester) override;
  void OpenPageVariant(const std::wstring& url, const std::wstring& data,
                       const Platform::PeerCredentials& requester) override;
  bool ShowFileState(const std::wstring&) override { return false; }
  void OnUserInterfaceEvent() override {}
  void Run() override;

 private:
  // Acts on one console key; false when the key stopped the engine.
  bool OnKey(char key);
  void StopEngine();

  Environment environment_;
  // Sends `message` to the user interface; at once unless `queued`.
  void Send(const std::string& message, bool queued = false);

  EngineControl* engine_ = nullptr;
  std::atomic<Ipc::PipeMessages*> channel_{nullptr};
  std::atomic<bool> stopRequested_{false};
  Ostrel::Threading::ResetEvent wake_{Ostrel::Threading::ResetEvent::Mode::Manual};
};

// The process's display.
MacUIManager& GetUIManager();

}  // namespace UI
}  // namespace KeptoraNative
