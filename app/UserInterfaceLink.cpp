/*
 * Wires the engine to its user interface over two local sockets that admit peers by one shared
 * policy. A request on the command socket passes from the server thread through a callback that
 * holds the settings lock, then to the dispatch, which works on the engine link. Results go the
 * other way, from the results hub through the pipe log to the log channel. StartPipeServer builds
 * this chain from the inside out with the server last, so no request meets a half-built chain.
 */
#include "app/UserInterfaceLink.h"

#include <iostream>

#include "config/DataFolder.h"
#include "config/SettingsLock.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "history/BackupHistory.h"
#include "ipc/MessageTransport.h"

namespace KeptoraNative {

namespace {

// Hands each request on while the settings it may read stay whole.
class SettingsReadingCallback final : public Ipc::PipeServerCallback {
 public:
  explicit SettingsReadingCallback(Ipc::PipeServerCallback& inner) : inner_(inner) {}
  void OnClientConnected(const Platform::PeerCredentials& peer) override { inner_.OnClientConnected(peer); }
  void OnMessageReceived(const Ipc::ReceivedMessage& message) override {
    // Held shared until the inner callback returns, so requests may overlap while a writer waits
    // for them. Code reached from here must not take this lock again on the same thread:
    // std::shared_mutex is not recursive.
    std::shared_lock<std::shared_mutex> settings(SettingsReplacementLock());
    inner_.OnMessageReceived(message);
  }
  void OnReceiveError(const std::wstring& text, int code) override { inner_.OnReceiveError(text, code); }

 private:
  Ipc::PipeServerCallback& inner_;
};

}  // namespace

UserInterfaceLink::Environment UserInterfaceLink::DefaultEnvironment() {
  StartupOptions& options = GetStartupOptions();
  // The location is chosen once, here: runningAsService must be set before the first
  // GetUserInterfaceLink call, and a later change moves no socket.
  return Environment{
      options.runningAsService
          ? Ipc::ServiceSocketLocation()
          : Ipc::UserSocketLocation(Platform::SystemEnvironment::Default(), Platform::ProcessUserId()),
      GetConfiguration(),
      GetRuntimeConfiguration(),
      options,
      DiagnosticLog::Instance(),
      ResultsNotificationHub::Instance(),
      EngineNotificationCenter::Instance(),
      GetEngineCommandQueue(),
      Model::GetBackupQueueManager(),
      Model::GetBackupHistory(),
      UI::GetUIManager(),
      Platform::FileSystem::Default(),
      [] { return DataFolderFile(Utility::kTextResultsFileName); },
      [] { return GetDataFolder(); },
      std::cout};
}

// Member order matters: logChannel_ is built from environment_, as the parameter is already moved
// from, and its peer check reads peers_.
UserInterfaceLink::UserInterfaceLink(Environment environment)
    : environment_(std::move(environment)),
      peers_(Ipc::PeerPolicy::OfThisProcess()),
      logChannel_(Ipc::PipeMessages::Environment{
          environment_.location.LogSocket(), &Platform::ConnectLocal,
          [this](const Platform::PeerCredentials& peer) { return peers_.Admits(peer); }, environment_.log,
          environment_.console}) {}

// The two results logs are declared after server_ and would otherwise be destroyed while the
// server still runs.
UserInterfaceLink::~UserInterfaceLink() { server_.reset(); }

void UserInterfaceLink::StartPipeServer(ControllerSteering& controller) {
  if (server_) return;
  Environment& env = environment_;
  engineLink_ = std::make_unique<PipeEngineLink>(
      PipeEngineLink::Environment{controller, env.queue, env.history, env.commands, env.configuration, env.runtime,
                                  env.options, env.results, env.engine.trouble, env.ui, env.fileSystem, env.log,
                                  env.dataFolder(),
                                  Platform::SystemEnvironment::Default().ProcessId()});
  dispatch_ = std::make_unique<Ipc::PipeCommandDispatch>(*engineLink_, logChannel_, env.log, env.console);
  reader_ = std::make_unique<SettingsReadingCallback>(*dispatch_);
  const Ipc::PipeCommandDispatch* const dispatch = dispatch_.get();
  pipeLog_ = std::make_unique<Utility::PipeResultLog>(env.results, env.engine, logChannel_,
                                                      [dispatch] { return dispatch->LogMode(); });
  Configuration* const configuration = &env.configuration;
  // The close setting is read through a callback, not copied, so a changed setting needs no new
  // watchdog.
  watchdog_ = std::make_unique<Ipc::IPCHandler>(
      *dispatch_, [configuration] { return configuration->closeServiceWhenUICloses; },
      [this] { closeRequested.Fire(RequestProgramCloseTag{}); });
  env.engine.statusTick.Subscribe(watchdog_.get());

  const Platform::Status folder = Platform::PrepareSocketFolder(env.location.folder, env.location.groupAccess);
  if (!folder.ok()) {
    // Without a folder of its own nobody could be told apart from the
    // engine's user interface: the engine runs on without one.
    env.log.Write(L"The user interface cannot reach the engine: " + Ostrel::Text::Utf8ToWide(folder.message()));
    // server_ stays null on this path, so a later call builds the chain anew and tries the folder
    // again.
    return;
  }
  // Takes reader_, not dispatch_, so that socket requests run under the settings lock.
  server_ = std::make_unique<Ipc::PipeThread>(
      Ipc::PipeThread::Environment{env.location.CommandSocket(), env.location.groupAccess,
                                   [this](const Platform::PeerCredentials& peer) { return peers_.Admits(peer); },
                                   env.log},
      *reader_);
  if (!server_->StartThread()) env.log.Write(L"The command socket's thread could not be started");
}

void UserInterfaceLink::RecreateResultsLogs() {
  if (textLog_) return;
  Environment& env = environment_;
  textLog_ = std::make_unique<Utility::TextResultsLog>(env.results, env.resultsFile(), env.options.loggingEnabled,
                                                       env.fileSystem);
}

UserInterfaceLink& GetUserInterfaceLink() {
  // C++ initialises a function-local static once even when threads race here, so they share one
  // link.
  static auto* link = new UserInterfaceLink(UserInterfaceLink::DefaultEnvironment());
  return *link;
}

}  // namespace KeptoraNative
