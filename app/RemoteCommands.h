#pragma once

#include "app/EngineCommands.h"
#include "foundation/DiagnosticLog.h"
#include "network/CheckLogin.h"

namespace KeptoraNative {

class KeptoraController;

// What the servers ask for, run on the main loop like every other command;
// each logs that it was carried out once it was.
class RestartBackupCommand1 final : public DispatchCommandBase {
 public:
  RestartBackupCommand1(KeptoraController& controller, DiagnosticLog& log) : controller_(controller), log_(log) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
  DiagnosticLog& log_;
};

class SuspendBackupCommand final : public DispatchCommandBase {
 public:
  SuspendBackupCommand(KeptoraController& controller, DiagnosticLog& log) : controller_(controller), log_(log) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
  DiagnosticLog& log_;
};

// Starts the backup unless it is running already.
class StartBackupCommand final : public DispatchCommandBase {
 public:
  StartBackupCommand(KeptoraController& controller, DiagnosticLog& log) : controller_(controller), log_(log) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
  DiagnosticLog& log_;
};

// Turns a command number of a login answer into its command on the queue;
// other numbers are ignored. Any thread.
class RemoteCommandsExecuterImpl final : public Network::ServerRemoteCommandsExecuter {
 public:
  RemoteCommandsExecuterImpl(KeptoraController& controller, EngineCommandQueue& queue, DiagnosticLog& log)
      : controller_(controller), queue_(queue), log_(log) {}
  void Execute(int command) override;

 private:
  KeptoraController& controller_;
  EngineCommandQueue& queue_;
  DiagnosticLog& log_;
};

}  // namespace KeptoraNative
