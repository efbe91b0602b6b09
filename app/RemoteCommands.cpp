/*
 * Queues a command for each number the server may send; the controller is called only when the
 * main loop executes it, and the log line follows that call.
 */
#include "app/RemoteCommands.h"

#include <memory>

#include "app/KeptoraController.h"

namespace KeptoraNative {

void RestartBackupCommand1::Execute() {
  controller_.RestartEngine();
  log_.Write(L"Carried out the server's command: restart_backup");
}

void SuspendBackupCommand::Execute() {
  controller_.Suspend();
  log_.Write(L"Carried out the server's command: stop_backup");
}

void StartBackupCommand::Execute() {
  // Asked when the command runs, not when it is queued, so a backup started in the meantime is not
  // started again.
  if (!controller_.active()) controller_.Start(false, true);
  log_.Write(L"Carried out the server's command: start_backup");
}

void RemoteCommandsExecuterImpl::Execute(int command) {
  switch (command) {
    case Restart:
      queue_.Push(std::make_shared<RestartBackupCommand1>(controller_, log_));
      break;
    case Stop:
      queue_.Push(std::make_shared<SuspendBackupCommand>(controller_, log_));
      break;
    case Start:
      queue_.Push(std::make_shared<StartBackupCommand>(controller_, log_));
      break;
    default:
      break;
  }
}

}  // namespace KeptoraNative
