#include "ipc/PipeThread.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/TextConversion.h"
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
    if (!ServeClients(*listener)) continue;  // made anew
  }
}

bool PipeThread::ServeClients(Platform::LocalListener& listener) {
  // Every client at once: one that connects and says nothing, or stops in
  // the middle of a message, keeps nobody else waiting.
  std::vector<Client> clients;
  while (!stop_) {
    std::vector<Platform::LocalConnection*> connections;
    for (const Client& client : clients) connections.push_back(client.connection.get());
    bool waiting = false;
    std::vector<bool> readable;
    if (!Platform::WaitForActivity(listener, connections, 500, &waiting, &readable).ok()) return false;
    // Backwards, so that a client whose connection ends is dropped in place.
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = clients.size(); i-- > 0;) {
      bool keep = !readable[i] || ServeOne(clients[i]);
      // A message begun must be whole within the limit; until then its
      // bytes are held.
      if (keep && !clients[i].pending.empty() && now - clients[i].begun > kMessageTimeLimit) {
        callback_.OnReceiveError(L"Error receiving message", 0);
        keep = false;
      }
      if (!keep) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (waiting) Admit(listener, &clients);
  }
  return true;
}

void PipeThread::Admit(Platform::LocalListener& listener, std::vector<Client>* clients) {
  std::unique_ptr<Platform::LocalConnection> connection;
  if (!listener.Accept(0, &connection).ok() || !connection) return;
  const Platform::PeerCredentials peer = connection->Peer();
  if (!environment_.admits(peer)) {
    environment_.log.Write(L"Refused a connection to the command socket from user " + std::to_wstring(peer.uid) +
                           L" (process " + std::to_wstring(peer.pid) + L")");
    return;
  }
  if (clients->size() >= kMostClients) {
    environment_.log.Write(L"Refused a connection to the command socket: " + std::to_wstring(kMostClients) +
                           L" clients are connected");
    return;
  }
  clients->push_back(Client{std::move(connection), peer});
}

bool PipeThread::ServeOne(Client& client) {
  // Only what has arrived is taken: a client that stops part way through a
  // message holds nobody else.
  char chunk[64 * 1024];
  size_t got = 0;
  const Platform::Status read = client.connection->ReadAvailable(chunk, sizeof chunk, &got);
  if (read.kind() == Platform::ErrorKind::NotFound) return false;  // the client left
  if (!read.ok()) return false;
  if (got == 0) return true;
  if (client.pending.empty()) client.begun = std::chrono::steady_clock::now();
  client.pending.append(chunk, got);
  while (client.pending.size() >= 4) {
    const uint32_t size = LengthField(client.pending);
    if (size < kHeaderBytes || size > kLargestMessageBytes) {
      // What follows a bad length cannot be trusted to start a message.
      callback_.OnReceiveError(L"Error receiving message", 0);
      return false;
    }
    if (client.pending.size() < size) break;
    std::string bytes = client.pending.substr(0, size);
    client.pending.erase(0, size);
    client.begun = std::chrono::steady_clock::now();
    if (!HandOn(client, std::move(bytes))) return false;
  }
  return true;
}

bool PipeThread::HandOn(const Client& client, std::string bytes) {
  if (const std::optional<uint32_t> type = UnknownMessageType(bytes)) {
    // A whole message of a kind this engine does not know: skipped, the
    // next one starts right after it.
    environment_.log.Write(L"Ignored a message of unknown type " + std::to_wstring(*type));
    return true;
  }
  const std::optional<ReceivedMessage> message = ReceivedMessage::Check(std::move(bytes));
  if (!message) {
    callback_.OnReceiveError(L"Error receiving message", 0);
    return false;
  }
  callback_.OnClientConnected(client.peer);
  try {
    callback_.OnMessageReceived(*message);
  } catch (const std::exception& e) {
    // The exchange with this client ends; the socket goes on serving.
    environment_.log.Write(L"Error handling a message of type " + std::to_wstring(message->type()) + L": " +
                           Ostrel::Text::Utf8ToWide(e.what()));
    return false;
  }
  return true;
}

}  // namespace KeptoraNative::Ipc
