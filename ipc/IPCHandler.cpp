/*
 * Counts the time since the dispatch's last contact in whole seconds, so a close needs at least
 * 31.
 */
#include "ipc/IPCHandler.h"

namespace KeptoraNative::Ipc {

void IPCHandler::Notify() {
  if (!closeWhenUICloses_()) return;
  const Utility::DateTime now = Utility::DateTime::Now();
  const int64_t silentSeconds = (now.Raw() - dispatch_.LastContact().Raw()) / Utility::DateTime::kTicksPerSecond;
  if (silentSeconds > 30) queueClose_();
}

}  // namespace KeptoraNative::Ipc
