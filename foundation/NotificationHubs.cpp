#include "foundation/EngineNotificationCenter.h"
#include "foundation/ResultsNotificationHub.h"

namespace KeptoraNative {

// Both hubs are never destroyed: observers on every thread may fire them
// until the process exits.

ResultsNotificationHub& ResultsNotificationHub::Instance() {
  static auto* hub = new ResultsNotificationHub();
  return *hub;
}

EngineNotificationCenter& EngineNotificationCenter::Instance() {
  static auto* center = new EngineNotificationCenter();
  return *center;
}

}  // namespace KeptoraNative
