/*
 * Moves whole messages over a local connection and decides which peers may use it. A read takes
 * the four length bytes, checks the size they state, then fetches the rest into the same string; a
 * write sends bytes that already carry their length.
 */
#include "ipc/MessageTransport.h"

#include "ipc/PipeMessageCodec.h"

namespace KeptoraNative::Ipc {

Platform::Status ReadMessage(Platform::LocalConnection& connection, std::string* message, int timeoutMs) {
  unsigned char length[4];
  Platform::Status status = connection.ReadExact(length, sizeof length, timeoutMs);
  if (!status.ok()) return status;
  const uint32_t size = LengthField(std::string_view(reinterpret_cast<const char*>(length), sizeof length));
  if (size < kHeaderBytes || size > kLargestMessageBytes) {
    return Platform::Status(Platform::ErrorKind::InvalidArgument, 0,
                            "a message of " + std::to_string(size) + " bytes is refused");
  }
  // The stated size includes the length field, so these four bytes stay in front: a size of 16
  // leaves 12 to read.
  message->assign(reinterpret_cast<const char*>(length), sizeof length);
  message->resize(size);
  // Once a message has begun, its rest gets 5 seconds; a peer that stops
  // part way has broken the framing.
  status = connection.ReadExact(message->data() + sizeof length, size - sizeof length, 5000);
  // Once the length has arrived, Busy or NotFound would wrongly tell the caller that no message
  // had begun.
  if (status.kind() == Platform::ErrorKind::Busy || status.kind() == Platform::ErrorKind::NotFound) {
    return Platform::Status(Platform::ErrorKind::IoError, 0, "the peer stopped in the middle of a message");
  }
  return status;
}

Platform::Status WriteMessage(Platform::LocalConnection& connection, const std::string& message) {
  return connection.WriteAll(message.data(), message.size());
}

PeerPolicy PeerPolicy::OfThisProcess() {
  return PeerPolicy(Platform::ProcessUserId(), Platform::ProcessGroupId(), &Platform::UserInGroup);
}

bool PeerPolicy::Admits(const Platform::PeerCredentials& peer) const {
  if (peer.uid == 0 || peer.uid == engineUid_) return true;
  return peer.gid == engineGid_ || inGroup_(peer.uid, engineGid_);
}

}  // namespace KeptoraNative::Ipc
