#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// Whole messages over a local connection, framed by their first 32-bit
// length field.

// Reads one message: its length first, which must be at least a header and
// at most the largest message before anything is allocated for the rest.
// NotFound when the peer closed the connection between messages, Busy when
// no message began within `timeoutMs`.
Platform::Status ReadMessage(Platform::LocalConnection& connection, std::string* message, int timeoutMs = -1);
Platform::Status WriteMessage(Platform::LocalConnection& connection, const std::string& message);

// Who may talk to the engine: root, the engine's own user, or a member of
// the engine's group.
class PeerPolicy {
 public:
  PeerPolicy(uint32_t engineUid, uint32_t engineGid, std::function<bool(uint32_t uid, uint32_t gid)> inGroup)
      : engineUid_(engineUid), engineGid_(engineGid), inGroup_(std::move(inGroup)) {}
  // The process's user and group, and the system's group membership.
  static PeerPolicy OfThisProcess();

  bool Admits(const Platform::PeerCredentials& peer) const;

 private:
  uint32_t engineUid_;
  uint32_t engineGid_;
  std::function<bool(uint32_t, uint32_t)> inGroup_;
};

}  // namespace KeptoraNative::Ipc
