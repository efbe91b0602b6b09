#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/DiagnosticLog.h"
#include "ipc/MessageTransport.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// The engine's side of the log socket, which the user interface serves: a
// connection opened when something is sent, and a queue of notifications
// sent as one batch per flush. Messages for a user interface that is not
// there are dropped; nothing blocks longer than a 5-second write.
class PipeMessages {
 public:
  struct Environment {
    std::string path;
    std::function<Platform::Status(const std::string&, std::unique_ptr<Platform::LocalConnection>*)> connect;
    // Whether the peer serving the socket may be sent to (PeerPolicy).
    std::function<bool(const Platform::PeerCredentials&)> admits;
    DiagnosticLog& log;
    std::ostream& console;
  };

  explicit PipeMessages(Environment environment) : environment_(std::move(environment)) {}

  // Once the command socket's server runs, the first channel that sends
  // unforced may open its connection; until then only forced sends do.
  static void PermitConnecting() { connectPermitted_ = true; }

  // `sendNow`: written at once (replies); else queued for the next Flush.
  // False when nothing could be sent or queued.
  bool Send(const std::string& message, bool sendNow);
  // Written at once, and only when the process serving the socket is
  // `recipient`: for what no other user interface may see (a page address
  // that carries the account's password). False when it was not sent.
  bool SendTo(const std::string& message, const Platform::PeerCredentials& recipient);
  // Everything queued as one batch; dropped when the user interface is not
  // there. Never raises.
  void Flush();
  void Disconnect();
  // Set when the channel may open its connection.
  bool enabled() const { return enabled_; }
  void Enable() { enabled_ = true; }

 private:
  // Under sendLock_: enables and connects; false when not permitted.
  // Raises std::runtime_error("Error creating pipe") when no connection can
  // be made, or the peer is not one the engine talks to.
  bool Connect(bool forced);
  void Write(const std::string& message);

  Environment environment_;
  std::atomic<bool> enabled_{false};
  std::mutex sendLock_;
  std::unique_ptr<Platform::LocalConnection> connection_;  // guarded by sendLock_
  std::mutex queueLock_;
  std::vector<std::string> queue_;  // guarded by queueLock_
  static std::atomic<bool> connectPermitted_;
};

}  // namespace KeptoraNative::Ipc
