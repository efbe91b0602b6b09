/*
 * Picks the folder for both sockets: a fixed, group-shared one for the service, a per-user one
 * otherwise.
 */
#include "ipc/SocketLocation.h"

namespace KeptoraNative::Ipc {

SocketLocation ServiceSocketLocation() { return SocketLocation{"/run/keptora", true}; }

SocketLocation UserSocketLocation(const Platform::SystemEnvironment& environment, uint32_t userId) {
  const std::optional<std::string> runtime = environment.GetVariable("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls back to the temporary folder.
  if (runtime && runtime->starts_with('/')) return SocketLocation{*runtime + "/keptora", false};
  return SocketLocation{environment.TemporaryFolder() + "/keptora-" + std::to_string(userId), false};
}

}  // namespace KeptoraNative::Ipc
