#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/ControllerParts.h"
#include "app/PipeEngineLink.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"
#include "history/TextResultsLog.h"
#include "ipc/IPCHandler.h"
#include "ipc/PipeMessages.h"
#include "ipc/PipeResultLog.h"
#include "ipc/PipeThread.h"
#include "ipc/SocketLocation.h"

namespace KeptoraNative {

// The engine's end of the user-interface link: the command socket's server,
// the log socket's channel, the watchdog that closes the engine when the
// user interface falls silent, and the two results logs. It observes
// process-wide events, so it lives as long as they fire.
class UserInterfaceLink final : public UserInterfaceLinkPart {
 public:
  struct Environment {
    Ipc::SocketLocation location;
    Configuration& configuration;
    RuntimeConfiguration& runtime;
    StartupOptions& options;
    DiagnosticLog& log;
    ResultsNotificationHub& results;
    EngineNotificationCenter& engine;
    EngineCommandQueue& commands;
    Model::BackupQueueManager& queue;
    Model::BackupHistory& history;
    UI::UIManager& ui;
    Platform::FileSystem& fileSystem;
    // The results file's path, asked when the logs are made, and the data
    // folder, asked when the server starts.
    std::function<std::wstring()> resultsFile;
    std::function<std::wstring()> dataFolder;
    std::ostream& console;
  };
  static Environment DefaultEnvironment();

  explicit UserInterfaceLink(Environment environment);
  // Ends the command socket's server and waits for it.
  ~UserInterfaceLink() override;

  void StartPipeServer(ControllerSteering& controller) override;
  // Closes the command socket; the results logs stay.
  void StopPipeServer() override { server_.reset(); }
  // The results file is made at the first start and kept: it holds
  // nothing a restart must drop, and the events it observes keep it. The
  // user interface's log comes with the server, since nobody can listen
  // before.
  void RecreateResultsLogs() override;

  Ipc::PipeMessages& logChannel() { return logChannel_; }

  // Raised by the watchdog when the user interface has fallen silent and
  // the engine is to close with it; whoever drives the engine closes it.
  Ostrel::EventSource<Ostrel::SignalEventNotification1<RequestProgramCloseTag>> closeRequested;

 private:
  Environment environment_;
  Ipc::PeerPolicy peers_;
  Ipc::PipeMessages logChannel_;
  std::unique_ptr<PipeEngineLink> engineLink_;
  std::unique_ptr<Ipc::PipeCommandDispatch> dispatch_;
  std::unique_ptr<Ipc::PipeServerCallback> reader_;  // the dispatch, holding the settings whole
  std::unique_ptr<Ipc::IPCHandler> watchdog_;
  std::unique_ptr<Ipc::PipeThread> server_;
  std::unique_ptr<Utility::TextResultsLog> textLog_;
  std::unique_ptr<Utility::PipeResultLog> pipeLog_;
};

// The process's link, made on first use and never destroyed: process-wide
// events keep it.
UserInterfaceLink& GetUserInterfaceLink();

}  // namespace KeptoraNative
