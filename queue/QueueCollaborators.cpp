/*
 * Keeps the in-memory backup cycle's status and start time, and hands out the process-wide relays.
 * The start time is zero until the cycle first runs, and StartNewCycle clears it again. The relays
 * are created on first use and shared by all callers.
 */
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

void SingleCycleStandIn::MarkActive() {
  const CycleStatus status = status_;
  if (status == CycleStatus::Starting) {
    SetCurrentStatus(CycleStatus::Running);
    begun_ = Utility::DateTime::Now().Raw();
  } else if (status == CycleStatus::Completed || status == CycleStatus::Aborted) {
    // A cycle that had ended resumes with its old start time; a running or suspending one is left
    // untouched.
    status_ = CycleStatus::Running;
  }
}

void NoStateFiles::LoadState(BackupQueueManager& manager) { manager.OnStateMissing(); }

TransferRatesRelay& GetTransferRatesRelay() {
  static auto* relay = new TransferRatesRelay();  // never destroyed: used until exit
  return *relay;
}

ControllerRelay& GetControllerRelay() {
  static auto* relay = new ControllerRelay();  // never destroyed: used until exit
  return *relay;
}

CycleRelay& GetCurrentCycle() {
  static auto* cycle = new CycleRelay();  // never destroyed: used until exit
  return *cycle;
}

}  // namespace KeptoraNative::Model
