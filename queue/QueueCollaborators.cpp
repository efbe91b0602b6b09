#include "queue/QueueCollaborators.h"

namespace KeptoraNative::Model {

void SingleCycleStandIn::SetCurrentStatus(CycleStatus status) {
  if (status == CycleStatus::Running && begun_ == 0) begun_ = Utility::DateTime::Now().Raw();
  status_ = status;
}

void SingleCycleStandIn::StartNewCycle() {
  status_ = CycleStatus::Starting;
  begun_ = 0;
}

}  // namespace KeptoraNative::Model
