#include "app/RemoteCommands.h"

#include <memory>

#include "app/KeptoraController.h"

namespace KeptoraNative {

void RestartBackupCommand1::Execute() { controller_.RestartEngine(); }

void SuspendBackupCommand::Execute() { controller_.Suspend(); }

void StartBackupCommand::Execute() {
  if (!controller_.active()) controller_.Start(false, true);
}

void RemoteCommandsExecuterImpl::Execute(int command) {
  switch (command) {
    case Restart:
      queue_.Push(std::make_shared<RestartBackupCommand1>(controller_));
      break;
    case Stop:
      queue_.Push(std::make_shared<SuspendBackupCommand>(controller_));
      break;
    case Start:
      queue_.Push(std::make_shared<StartBackupCommand>(controller_));
      break;
    default:
      break;
  }
}

}  // namespace KeptoraNative
