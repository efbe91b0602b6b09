#pragma once

#include "app/EngineCommands.h"
#include "network/CheckLogin.h"

namespace KeptoraNative {

class KeptoraController;

// What the servers ask for, run on the main loop like every other command.
class RestartBackupCommand1 final : public DispatchCommandBase {
 public:
  explicit RestartBackupCommand1(KeptoraController& controller) : controller_(controller) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
};

class SuspendBackupCommand final : public DispatchCommandBase {
 public:
  explicit SuspendBackupCommand(KeptoraController& controller) : controller_(controller) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
};

// Starts the backup unless it is running already.
class StartBackupCommand final : public DispatchCommandBase {
 public:
  explicit StartBackupCommand(KeptoraController& controller) : controller_(controller) {}
  void Execute() override;

 private:
  KeptoraController& controller_;
};

// Turns a command number of a login answer into its command on the queue;
// other numbers are ignored. Any thread.
class RemoteCommandsExecuterImpl final : public Network::ServerRemoteCommandsExecuter {
 public:
  RemoteCommandsExecuterImpl(KeptoraController& controller, EngineCommandQueue& queue)
      : controller_(controller), queue_(queue) {}
  void Execute(int command) override;

 private:
  KeptoraController& controller_;
  EngineCommandQueue& queue_;
};

}  // namespace KeptoraNative
