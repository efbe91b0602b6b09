// The engine put together: the controller's default parts and the one
// controller of the process, with what must know of it.
#include <iostream>

#include "app/FileSystemWatcher.h"
#include "app/HistoryFileOnDisk.h"
#include "app/KeptoraController.h"
#include "app/LoginChecks.h"
#include "app/RemoteCommands.h"
#include "app/UploadDispatchers.h"
#include "app/UserInterfaceLink.h"
#include "config/DataFolder.h"
#include "history/BackupHistory.h"
#include "history/HistorySources.h"

namespace KeptoraNative {

namespace {

// The user interface fell silent and the engine closes with it: an
// orderly stop, on the main loop like every other command.
class CloseOnRequest final : public Ostrel::SignalEventNotification1<RequestProgramCloseTag> {
 public:
  CloseOnRequest(KeptoraController& controller, EngineCommandQueue& commands)
      : controller_(controller), commands_(commands) {}
  void Notify(const RequestProgramCloseTag&) override {
    // Only queued here: Stop also ends the link's pipe server, which should not happen in the
    // middle of the link's own notification.
    commands_.Push(std::make_shared<CloseProgramCommand>(controller_));
  }

 private:
  class CloseProgramCommand final : public DispatchCommandBase {
   public:
    explicit CloseProgramCommand(KeptoraController& controller) : controller_(controller) {}
    void Execute() override { controller_.Stop(); }

   private:
    KeptoraController& controller_;
  };

  KeptoraController& controller_;
  EngineCommandQueue& commands_;
};

}  // namespace

// Gathers the process-wide services the controller works with. The upload workers and the watcher
// are passed as factories instead, because the controller builds new ones whenever a backup starts
// or resumes.
KeptoraController::Environment KeptoraController::DefaultEnvironment() {
  // Static, as the environment goes on referring to it after this function returns. The data
  // folder is passed as a function, so the path is asked for when it is needed and not fixed here.
  static HistoryFileOnDisk history(Model::GetBackupHistory(), Platform::FileSystem::Default(),
                                   [] { return GetDataFolder(); }, std::cout);
  static LoginChecks login(Model::CheckLoginBase::Environment{GetConfiguration(), DiagnosticLog::Instance(),
                                                               EngineNotificationCenter::Instance(), std::cout});
  return Environment{GetConfiguration(),
                     GetRuntimeConfiguration(),
                     GetStartupOptions(),
                     DiagnosticLog::Instance(),
                     ResultsNotificationHub::Instance(),
                     EngineNotificationCenter::Instance(),
                     Ostrel::Threading::TimerScheduler::Default(),
                     Platform::SystemServices::Default(),
                     UI::GetUIManager(),
                     Model::GetBackupQueueManager(),
                     GetUserInterfaceLink(),
                     history,
                     login,
                     [] { return UploadDispatchers::MakeDefault(); },
                     [] {
                       // The rules are fetched inside the lambda, so each question about a folder
                       // goes to the rules as they stand at that moment.
                       return std::make_unique<FileSystemWatcher>(Model::FSWatcherLinux::DefaultEnvironment(
                           Platform::FileSystem::Default(), DiagnosticLog::Instance(),
                           [](const std::wstring& folder) { return GetSelectionRules().IsFolderToVisit(folder); }));
                     },
                     std::cout,
                     std::cerr,
                     &GetBackupStatistics(),
                     &GetEngineSettings()};
}

// The first call builds and connects everything; a static's initialiser runs once even when
// several threads arrive together, and the others wait for it. The order inside is part of the
// contract: what the controller's constructor relies on comes before it, what needs the
// controller's address comes after.
KeptoraController& GetController() {
  static auto* controller = [] {
    // The history takes the current cycle's part before anything can mark it.
    static Model::EngineHistorySources sources(Model::GetBackupQueueManager(), GetConfiguration(),
                                               &GetBackupStatistics(), ResultsNotificationHub::Instance());
    Model::GetBackupHistory().SetSources(&sources);
    Model::GetCurrentCycle().SetTarget(&Model::GetBackupHistory());
    // The constructor already loads the history, starts the queue and opens the pipe server, so
    // the history's sources and the cycle's target above must be set by now.
    auto* created = new KeptoraController(KeptoraController::DefaultEnvironment());
    Model::GetControllerRelay().SetTarget(created);
    static Model::StatisticsRates rates(GetDisplayRates(), GetConfiguration());
    Model::GetTransferRatesRelay().SetTarget(&rates);
    UI::GetUIManager().Attach(created);
    UI::GetUIManager().AttachLogChannel(&GetUserInterfaceLink().logChannel());
    // Static because the subscription keeps only an address, which must stay valid after this
    // lambda has returned.
    static CloseOnRequest closeOnRequest(*created, GetEngineCommandQueue());
    GetUserInterfaceLink().closeRequested.Subscribe(&closeOnRequest);
    // Given the same queue as closeOnRequest, so remote commands and a requested close are
    // executed one after another on the main loop.
    static RemoteCommandsExecuterImpl remoteCommands(*created, GetEngineCommandQueue(), DiagnosticLog::Instance());
    Network::SetRemoteCommandsExecuter(&remoteCommands);
    return created;
  }();
  return *controller;  // never destroyed: the engine runs until the process exits
}

}  // namespace KeptoraNative
