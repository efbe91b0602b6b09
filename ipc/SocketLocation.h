#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemEnvironment.h"

namespace KeptoraNative::Ipc {

// The engine serves commands on the first; the user interface serves the
// engine's notifications on the second.
inline constexpr char kCommandSocketName[] = "KeptoraBackupServicePipe20";
inline constexpr char kLogSocketName[] = "KeptoraBackupServicePipe20Log";

// The systemd unit the service runs as; the user interfaces name it to
// the user.
inline constexpr char kServiceUnit[] = "keptora-crawler.service";
// The service's group: its members reach the service's sockets. Made by
// "install"; the service runs with it as its group.
inline constexpr char kServiceGroup[] = "keptora";

// Where the two sockets live. The service's folder is shared with the
// members of its group; a user's own engine keeps its folder to itself.
struct SocketLocation {
  std::string folder;
  bool groupAccess = false;

  std::string CommandSocket() const { return folder + "/" + kCommandSocketName; }
  std::string LogSocket() const { return folder + "/" + kLogSocketName; }
};

// The service's: "/run/keptora".
SocketLocation ServiceSocketLocation();
// A user's: $XDG_RUNTIME_DIR/keptora, or, where the session has no runtime
// folder, "keptora-" + the user's id in the temporary folder.
SocketLocation UserSocketLocation(const Platform::SystemEnvironment& environment, uint32_t userId);

}  // namespace KeptoraNative::Ipc
