#include "ipc/PipeThread.h"

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/TextConversion.h"
#include "ipc/MessageTransport.h"
#include "ipc/PipeMessages.h"

namespace KeptoraNative::Ipc {

PipeThread::PipeThread(Environment environment, PipeServerCallback& callback)
    : environment_(std::move(environment)), callback_(callback) {
  PipeMessages::PermitConnecting();
}

PipeThread::~PipeThread() {
  stop_ = true;
  Join();
}

void PipeThread::Run() {
  while (!stop_) {
    std::unique_ptr<Platform::LocalListener> listener;
    const Platform::Status listening = Platform::ListenLocal(environment_.path, environment_.groupAccess, &listener);
    if (!listening.ok()) {
      environment_.log.Write(L"Error creating the command socket: " + Ostrel::Text::Utf8ToWide(listening.message()));
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    while (!stop_) {
      std::unique_ptr<Platform::LocalConnection> connection;
      if (!listener->Accept(500, &connection).ok()) break;  // made anew
      if (!connection) continue;
      const Platform::PeerCredentials peer = connection->Peer();
      if (!environment_.admits(peer)) {
        environment_.log.Write(L"Refused a connection to the command socket from user " + std::to_wstring(peer.uid) +
                               L" (process " + std::to_wstring(peer.pid) + L")");
        continue;
      }
      callback_.OnClientConnected(peer);
      Serve(*connection);
    }
  }
}

void PipeThread::Serve(Platform::LocalConnection& connection) {
  while (!stop_) {
    std::string bytes;
    const Platform::Status read = ReadMessage(connection, &bytes, 500);
    if (read.kind() == Platform::ErrorKind::Busy) continue;
    if (read.kind() == Platform::ErrorKind::NotFound) return;  // the client left
    std::optional<ReceivedMessage> message;
    if (read.ok()) message = ReceivedMessage::Check(std::move(bytes));
    if (!message) {
      // What follows a bad message cannot be trusted to start a message.
      callback_.OnReceiveError(L"Error receiving message", 0);
      return;
    }
    callback_.OnMessageReceived(*message);
  }
}

}  // namespace KeptoraNative::Ipc
