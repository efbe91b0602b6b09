#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/MessageTransport.h"
#include "ipc/PipeMessageCodec.h"
#include "ipc/SocketLocation.h"
#include "platform/LocalSocket.h"

namespace Keptoractl {

// Finds the running engine's sockets: `folder` when given, else the user's
// own engine, else the service. Raises Failure (status 3) when no engine
// serves there, and when this user may not talk to it (saying what to do).
KeptoraNative::Ipc::SocketLocation FindEngine(const std::string& folder);

// This program as the engine's user interface. It serves the log socket,
// on which the engine sends its notifications and replies; when another
// keptoractl serves it already, this one attaches to that one and gets a
// copy of everything the engine sends. Requests go on the command socket,
// one connection each, so that several programs take turns.
class EngineSession {
 public:
  explicit EngineSession(KeptoraNative::Ipc::SocketLocation location);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Sends one request; raises Failure when the engine is gone.
  void Send(const std::string& message);
  // Sends `request` and waits for the first reply of `replyType` (with
  // `requestId` when given) that comes after it, asking again every two
  // seconds: the engine answers on its next round, and a reply can be lost
  // to a user interface that has just gone. Raises Failure after `timeout`.
  KeptoraNative::Ipc::ReceivedMessage Ask(const std::string& request, std::vector<uint32_t> replyTypes,
                                          std::optional<int32_t> requestId = std::nullopt,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(8));
  KeptoraNative::Ipc::ReceivedMessage Ask(const std::string& request, uint32_t replyType,
                                          std::optional<int32_t> requestId = std::nullopt,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    return Ask(request, std::vector<uint32_t>{replyType}, requestId, timeout);
  }
  // The next message the engine sends (batches taken apart), or nothing
  // after `timeout`.
  std::optional<KeptoraNative::Ipc::ReceivedMessage> Next(std::chrono::milliseconds timeout);
  // A request id of its own.
  int32_t NewRequestId();

  const KeptoraNative::Ipc::SocketLocation& location() const { return location_; }
  // Whether this program serves the log socket itself (rather than getting
  // a copy from another one that does).
  bool Serving() const { return serving_; }

 private:
  // Serves the log socket or attaches to the program that does.
  void Attach();
  void Serve();
  void ReadAsViewer();
  void Keep(std::string bytes);

  KeptoraNative::Ipc::SocketLocation location_;
  KeptoraNative::Ipc::PeerPolicy peers_;
  std::mutex lock_;
  std::condition_variable arrived_;
  struct Kept {
    uint64_t sequence;
    KeptoraNative::Ipc::ReceivedMessage message;
  };
  std::deque<Kept> messages_;  // guarded by lock_
  uint64_t nextSequence_ = 0;  // guarded by lock_
  std::vector<std::shared_ptr<Platform::LocalConnection>> viewers_;  // guarded by lock_
  bool stop_ = false;                                                 // guarded by lock_
  std::unique_ptr<Platform::LocalListener> listener_;
  std::atomic<bool> serving_{false};  // listener_ is there, for other threads
  // The reader thread's own, once it runs.
  std::shared_ptr<Platform::LocalConnection> engine_;  // the engine's connection, when serving
  std::shared_ptr<Platform::LocalConnection> hub_;     // when viewing another program's stream
  std::thread reader_;
  int32_t nextRequestId_ = 1;
};

}  // namespace Keptoractl
