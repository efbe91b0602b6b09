#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "foundation/DiagnosticLog.h"
#include "foundation/ThreadRename.h"
#include "ipc/PipeMessageCodec.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative::Ipc {

// Receives what the command socket's server reads.
class PipeServerCallback {
 public:
  virtual ~PipeServerCallback() = default;
  // A whole, checked message; valid only during the call.
  // Who sent the messages that follow, until the next connection.
  virtual void OnClientConnected(const Platform::PeerCredentials& /*peer*/) {}
  virtual void OnMessageReceived(const ReceivedMessage& message) = 0;
  virtual void OnReceiveError(const std::wstring& /*text*/, int /*code*/) {}
};

// The server of the command socket: one client at a time, its messages
// read in order and handed to the callback on this thread. A peer the
// engine does not talk to is closed without a reply and logged.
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

 private:
  void Serve(Platform::LocalConnection& connection);

  Environment environment_;
  PipeServerCallback& callback_;
  std::atomic<bool> stop_{false};
};

}  // namespace KeptoraNative::Ipc
