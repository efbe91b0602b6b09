#include "queue/QueueCollaborators.h"

#include "queue/BackupQueueManager.h"

namespace KeptoraNative::Model {

void SingleCycleStandIn::SetCurrentStatus(CycleStatus status) {
  if (status == CycleStatus::Running && begun_ == 0) begun_ = Utility::DateTime::Now().Raw();
  status_ = status;
}

void SingleCycleStandIn::StartNewCycle() {
  status_ = CycleStatus::Starting;
  begun_ = 0;
}

void NoStateFiles::LoadState(BackupQueueManager& manager) { manager.OnStateMissing(); }

ControllerRelay& GetControllerRelay() {
  static auto* relay = new ControllerRelay();  // never destroyed: used until exit
  return *relay;
}

BackupCycleAccess& GetCurrentCycle() {
  static auto* cycle = new SingleCycleStandIn();  // never destroyed: used until exit
  return *cycle;
}

}  // namespace KeptoraNative::Model
