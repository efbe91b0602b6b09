#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DiagnosticLog.h"
#include "foundation/ThreadRename.h"
#include "ipc/PipeMessageCodec.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// Receives what the command socket's server reads.
class PipeServerCallback {
 public:
  virtual ~PipeServerCallback() = default;
  // Who sent the message handed on next.
  virtual void OnClientConnected(const Platform::PeerCredentials& /*peer*/) {}
  // A whole, checked message; valid only during the call.
  virtual void OnMessageReceived(const ReceivedMessage& message) = 0;
  virtual void OnReceiveError(const std::wstring& /*text*/, int /*code*/) {}
};

// The server of the command socket: up to kMostClients clients at once,
// each client's messages read in order and handed to the callback on this
// thread, the client named to the callback before each. A peer the engine
// does not talk to is closed without a reply and logged; a message of an
// unknown type is skipped; a damaged message, or one whose handling threw,
// ends that client's connection and nothing else.
class PipeThread final : public Ostrel::ThreadUtils::ThreadRename {
 public:
  struct Environment {
    std::string path;
    bool groupAccess = false;
    std::function<bool(const Platform::PeerCredentials&)> admits;
    DiagnosticLog& log;
  };

  PipeThread(Environment environment, PipeServerCallback& callback);
  // Ends the server within half a second and waits for it.
  ~PipeThread() override;

  void Run() override;

  static constexpr size_t kMostClients = 32;
  // How long a message may take to arrive once it has begun.
  static constexpr std::chrono::seconds kMessageTimeLimit{10};

 private:
  struct Client {
    std::unique_ptr<Platform::LocalConnection> connection;
    Platform::PeerCredentials peer;
    std::string pending{};  // a message's bytes so far, and what follows it
    std::chrono::steady_clock::time_point begun{};  // when `pending`'s first message began
  };

  // Serves until stopped (true) or the listener fails (false).
  bool ServeClients(Platform::LocalListener& listener);
  void Admit(Platform::LocalListener& listener, std::vector<Client>* clients);
  // Takes what a client sent and hands on its whole messages; false when
  // the client's connection is to end.
  bool ServeOne(Client& client);
  bool HandOn(const Client& client, std::string bytes);

  Environment environment_;
  PipeServerCallback& callback_;
  std::atomic<bool> stop_{false};
};

}  // namespace KeptoraNative::Ipc
