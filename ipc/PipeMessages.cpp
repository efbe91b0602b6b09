/*
 * Carries the engine's messages to the user interface over one connection, opened when first
 * needed. Send either writes a message at once or queues it for Flush, which sends the queue as
 * one batch; SendTo writes only to a named process. Writing goes through Connect and then Write
 * under sendLock_, while the queue has its own lock, so queuing does not wait for a slow write.
 */
#include "ipc/PipeMessages.h"

#include <stdexcept>

#include "foundation/TextConversion.h"
#include "ipc/PipeMessageCodec.h"

namespace KeptoraNative::Ipc {

namespace {

// Nobody serves the log socket: the user interface is not running, which
// is no error worth a line every second.
struct NoProcessConnected {};

}  // namespace

std::atomic<bool> PipeMessages::connectPermitted_{false};

bool PipeMessages::Connect(bool forced) {
  if (!enabled_) {
    // The permission is shared by all channels, and exchange(false) uses it up, so one grant
    // enables one unforced channel. That channel stays enabled even if connecting then fails; a
    // forced call leaves the permission in place.
    if (!forced && !connectPermitted_.exchange(false)) return false;
    enabled_ = true;
  }
  if (connection_) return true;
  std::unique_ptr<Platform::LocalConnection> connection;
  const Platform::Status status = environment_.connect(environment_.path, &connection);
  if (status.kind() == Platform::ErrorKind::NotFound) throw NoProcessConnected();
  if (!status.ok()) throw std::runtime_error("Error creating pipe");
  const Platform::PeerCredentials peer = connection->Peer();
  if (!environment_.admits(peer)) {
    // File names go to nobody the engine would not answer.
    environment_.log.Write(L"Refused the user-interface socket of user " + std::to_wstring(peer.uid) +
                           L" (process " + std::to_wstring(peer.pid) + L")");
    throw std::runtime_error("Error creating pipe");
  }
  // Kept only once the peer is admitted; a refused connection is destroyed with the local pointer.
  connection_ = std::move(connection);
  return true;
}

void PipeMessages::Write(const std::string& message) {
  if (!connection_) return;
  if (!WriteMessage(*connection_, message).ok()) connection_.reset();  // the next send reconnects
}

bool PipeMessages::Send(const std::string& message, bool sendNow) {
  if (!sendNow) {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back(message);
    return true;
  }
  try {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (!Connect(true)) return false;
    Write(message);
    return true;
  } catch (const NoProcessConnected&) {
    return false;
  } catch (const std::exception& e) {
    environment_.console << "Error communicating to/from Keptora Service - Make sure that the Online Backup"
                         << "Service is running - " << e.what() << "\n"
                         << std::flush;
    // The lock taken in the try block is released by now, so Disconnect can take sendLock_ itself.
    // It also empties the queue.
    Disconnect();
    return false;
  }
}

bool PipeMessages::SendTo(const std::string& message, const Platform::PeerCredentials& recipient) {
  const auto isRecipient = [&recipient](const Platform::PeerCredentials& peer) {
    // A recipient without a positive process id matches nobody, so its message is not sent.
    return recipient.pid > 0 && peer.pid == recipient.pid && peer.uid == recipient.uid;
  };
  try {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (!Connect(true)) return false;
    // A connection kept from before may be to an earlier server of the
    // socket: the one serving it now is asked once.
    if (!isRecipient(connection_->Peer())) {
      connection_.reset();
      Connect(true);
    }
    if (!isRecipient(connection_->Peer())) {
      environment_.log.Write(L"Not sent to the user interface of process " +
                             std::to_wstring(connection_->Peer().pid) + L": it is for process " +
                             std::to_wstring(recipient.pid) + L", which asked for it");
      return false;
    }
    Write(message);
    // Write shows a failure only by dropping the connection, so null here means the message did
    // not go out.
    return connection_ != nullptr;
  } catch (const NoProcessConnected&) {
    return false;
  } catch (const std::exception& e) {
    environment_.console << "Error communicating to/from Keptora Service - " << e.what() << "\n" << std::flush;
    Disconnect();
    return false;
  }
}

void PipeMessages::Flush() {
  std::vector<std::string> queued;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (queue_.empty()) return;
    // The swap lets queueLock_ go before sendLock_ is taken. Disconnect takes queueLock_ while
    // holding sendLock_, so nesting them the other way round here could deadlock.
    queued.swap(queue_);
  }
  try {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (!Connect(false)) return;  // dropped
    Write(BuildBatch(queued));
  } catch (const NoProcessConnected&) {
    // Dropped: nobody to show them to.
  } catch (const std::exception& e) {
    environment_.console << "Error communicating to/from Keptora Service - " << e.what() << "\n" << std::flush;
  }
}

void PipeMessages::Disconnect() {
  std::lock_guard<std::mutex> hold(sendLock_);
  {
    std::lock_guard<std::mutex> queue(queueLock_);
    queue_.clear();
  }
  connection_.reset();
}

}  // namespace KeptoraNative::Ipc
