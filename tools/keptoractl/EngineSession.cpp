/*
 * Connects a command to the running engine over two sockets. FindEngine chooses the folder;
 * EngineSession then sends requests on the command socket, while replies come back on the log
 * socket to a background thread. That thread holds either listener_ (it serves the log socket) or
 * hub_ (it reads another program's copy), and attaches again when it has neither. Engine messages
 * pass through Keep into the messages_ queue, where Ask picks replies by type and Next takes the
 * oldest. lock_ guards the queue, and no socket is read or written while it is held.
 */
#include "tools/keptoractl/EngineSession.h"

#include <algorithm>

#include "ipc/SocketLocation.h"
#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"
#include "tools/keptoractl/Failure.h"

namespace Keptoractl {

namespace {

using KeptoraNative::Ipc::ReceivedMessage;
using KeptoraNative::Ipc::SocketLocation;

// What a keptoractl that wants a copy of the engine's messages sends first
// to the one serving the log socket. The engine never sends it.
constexpr uint32_t kViewerHello = 200;
// Messages kept for a program that does not read them all (a command that
// only waits for its reply).
constexpr size_t kMostKept = 10000;

std::string Refusal(const std::string& where, const Platform::FileInfo& info) {
  const std::string group = Platform::GroupName(info.groupId);
  return "the engine at " + where + " talks only to root, its own user (" + std::to_string(info.ownerId) +
         ") and members of the group " + group + ": ask to be added to that group (usermod -aG " + group +
         " USER) and log in again";
}

}  // namespace

// A candidate folder without a socket is passed over, but one that is closed to this user ends the
// search with a Failure instead of falling back to the next.
SocketLocation FindEngine(const std::string& folder) {
  std::vector<SocketLocation> candidates;
  if (!folder.empty()) {
    candidates.push_back(SocketLocation{folder, false});
  } else {
    candidates.push_back(
        KeptoraNative::Ipc::UserSocketLocation(Platform::SystemEnvironment::Default(), Platform::ProcessUserId()));
    candidates.push_back(KeptoraNative::Ipc::ServiceSocketLocation());
  }
  Platform::FileSystem& files = Platform::FileSystem::Default();
  const uint32_t me = Platform::ProcessUserId();
  std::string looked;
  for (const SocketLocation& location : candidates) {
    looked += (looked.empty() ? "" : " nor in ") + location.folder;
    Platform::FileInfo socket;
    const Platform::Status found = files.GetInfo(location.CommandSocket(), Platform::LinkPolicy::NoFollow, &socket);
    if (found.kind() == Platform::ErrorKind::AccessDenied) {
      Platform::FileInfo holder;
      if (files.GetInfo(location.folder, Platform::LinkPolicy::NoFollow, &holder).ok()) {
        throw Failure(Refusal(location.folder, holder), 3);
      }
      throw Failure("the engine's sockets in " + location.folder + " cannot be reached: " + found.message(), 3);
    }
    if (!found.ok() || socket.kind != Platform::EntryKind::Special) continue;
    // The service's folder lets its members make sockets there too: the
    // engine's is the one of the folder's owner, and no other is talked to.
    Platform::FileInfo holder;
    if (files.GetInfo(location.folder, Platform::LinkPolicy::NoFollow, &holder).ok() &&
        holder.ownerId != socket.ownerId) {
      throw Failure("the command socket in " + location.folder + " belongs to user " +
                        std::to_string(socket.ownerId) + ", not to the folder's owner (" +
                        std::to_string(holder.ownerId) + "): it is not the engine's, and keptoractl does not use it",
                    3);
    }
    // The engine's own rule: its user, root, or its group, by the process's
    // group or the user's membership.
    if (me != 0 && me != socket.ownerId && Platform::ProcessGroupId() != socket.groupId &&
        !Platform::UserInGroup(me, socket.groupId)) {
      throw Failure(Refusal(location.folder, socket), 3);
    }
    SocketLocation chosen = location;
    // Either group bit, read (040) or write (020), sets the flag: mode 0660 gives true, 0600 gives
    // false. Attach passes it on when it creates the log socket.
    chosen.groupAccess = (socket.permissions & 0060) != 0;
    return chosen;
  }
  throw Failure("no engine is running: no command socket in " + looked +
                    " (start one with \"KeptoraCrawler --custom\" or \"systemctl start " +
                    std::string(KeptoraNative::Ipc::kServiceUnit) + "\")",
                3);
}

// The first Attach runs on the caller's thread, so its Failure reaches the caller before the
// reader thread exists. From then on the reader alone uses listener_, hub_ and engine_, which is
// why they need no lock.
EngineSession::EngineSession(SocketLocation location)
    : location_(std::move(location)), peers_(KeptoraNative::Ipc::PeerPolicy::OfThisProcess()) {
  Attach();
  reader_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_) return;
      }
      if (listener_) {
        Serve();
      } else if (hub_) {
        ReadAsViewer();
      } else {
        // A Failure that left the thread's function would end the whole program, so it is dropped
        // here and Attach is tried again after 200 ms.
        try {
          Attach();
        } catch (const Failure&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }
    }
  });
}

// lock_ is released before the join because the reader needs it to see stop_. The join must finish
// before the members that thread uses are destroyed.
EngineSession::~EngineSession() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  reader_.join();
}

// Tries to join a program that already serves the log socket, and serves it itself only when that
// does not succeed. A lost race shows as AlreadyExists and starts another attempt; the third such
// result, like any other listening error at once, becomes a Failure.
void EngineSession::Attach() {
  const std::string path = location_.LogSocket();
  // Two keptoractl started together may both find nobody serving; the one
  // that loses the socket to the other joins it instead.
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<Platform::LocalConnection> serving;
    if (Platform::ConnectLocal(path, &serving).ok()) {
      // Another keptoractl serves the engine: this one gets a copy.
      if (!peers_.Admits(serving->Peer())) {
        throw Failure("the program serving " + path + " is not one this user may talk to", 3);
      }
      // The serving program answers the hello once this one is among its
      // viewers; a request sent before then could have its reply passed on
      // to the others only.
      const std::string hello = KeptoraNative::Ipc::MessageBuilder(kViewerHello, 12).Take();
      std::string answer;
      if (KeptoraNative::Ipc::WriteMessage(*serving, hello).ok() &&
          KeptoraNative::Ipc::ReadMessage(*serving, &answer, 5000).ok() && KeptoraNative::Ipc::TypeField(answer) == kViewerHello) {
        hub_ = std::move(serving);
        serving_ = false;
        return;
      }
    }
    const Platform::Status listening = Platform::ListenLocal(path, location_.groupAccess, &listener_);
    if (listening.ok()) {
      serving_ = true;
      return;
    }
    if (listening.kind() != Platform::ErrorKind::AlreadyExists || attempt == 3) {
      throw Failure("cannot take the engine's notifications at " + path + ": " + listening.message(), 3);
    }
  }
}

// One short pass: wait up to 100 ms for a newcomer, sort it by its first message into viewer or
// engine, then read what the engine has sent. A newcomer that sends nothing within 5 seconds, or
// that peers_ does not admit, is dropped.
void EngineSession::Serve() {
  std::unique_ptr<Platform::LocalConnection> connection;
  if (!listener_->Accept(100, &connection).ok()) {
    serving_ = false;
    listener_.reset();
    return;
  }
  if (connection && peers_.Admits(connection->Peer())) {
    std::string first;
    if (KeptoraNative::Ipc::ReadMessage(*connection, &first, 5000).ok()) {
      if (KeptoraNative::Ipc::TypeField(first) == kViewerHello) {
        // The answer goes out before the viewer is listed, but Keep runs on this same thread, so
        // no engine message can be forwarded between the two steps.
        if (KeptoraNative::Ipc::WriteMessage(*connection, first).ok()) {
          std::lock_guard<std::mutex> hold(lock_);
          viewers_.push_back(std::move(connection));
        }
      } else {
        Keep(std::move(first));
        // The engine keeps its connection: read it until it closes, still
        // taking viewers in between.
        engine_ = std::move(connection);
      }
    }
  }
  if (!engine_) return;
  // Five messages at most are read before the next Accept, so a busy engine cannot keep new
  // viewers waiting. Busy means that nothing came within 20 ms, and the connection is kept.
  for (int round = 0; round < 5; ++round) {
    std::string bytes;
    const Platform::Status read = KeptoraNative::Ipc::ReadMessage(*engine_, &bytes, 20);
    if (read.kind() == Platform::ErrorKind::Busy) return;
    if (!read.ok()) {
      engine_.reset();
      return;
    }
    Keep(std::move(bytes));
  }
}

void EngineSession::ReadAsViewer() {
  std::string bytes;
  const Platform::Status read = KeptoraNative::Ipc::ReadMessage(*hub_, &bytes, 100);
  if (read.kind() == Platform::ErrorKind::Busy) return;
  if (!read.ok()) {
    hub_.reset();  // the serving program ended: this one takes over
    return;
  }
  Keep(std::move(bytes));
}

// The raw bytes go to the viewers before they are moved into the check, and a batch goes out
// whole, since a viewer takes it apart in its own Keep. The writes use a copy of the list without
// lock_, so a slow viewer does not hold up Ask or Next on the mutex.
void EngineSession::Keep(std::string bytes) {
  std::vector<std::shared_ptr<Platform::LocalConnection>> viewers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    viewers = viewers_;
  }
  // A page address is for the program that asked for it alone: it may
  // carry the account's password.
  if (KeptoraNative::Ipc::TypeField(bytes) == KeptoraNative::Ipc::kLaunchUrl) viewers.clear();
  std::vector<std::shared_ptr<Platform::LocalConnection>> gone;
  for (const auto& viewer : viewers) {
    if (!KeptoraNative::Ipc::WriteMessage(*viewer, bytes).ok()) gone.push_back(viewer);
  }
  std::optional<ReceivedMessage> message = ReceivedMessage::Check(std::move(bytes));
  std::vector<ReceivedMessage> parts;
  if (message && message->type() == KeptoraNative::Ipc::kBatch) {
    if (auto split = KeptoraNative::Ipc::SplitBatch(*message)) {
      for (std::string& part : *split) {
        if (auto inner = ReceivedMessage::Check(std::move(part))) parts.push_back(std::move(*inner));
      }
    }
  } else if (message) {
    parts.push_back(std::move(*message));
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& viewer : gone) std::erase(viewers_, viewer);
  for (ReceivedMessage& part : parts) {
    // Numbers follow arrival and are not reused: a batch of three that starts at 7 becomes 7, 8
    // and 9. With 10000 messages held, one more pushes out the oldest.
    messages_.push_back(Kept{nextSequence_++, std::move(part)});
    if (messages_.size() > kMostKept) messages_.pop_front();
  }
  arrived_.notify_all();
}

// Opens a connection for this one request and closes it on return. No answer is read here; it
// arrives on the log socket by way of Keep.
void EngineSession::Send(const std::string& message) {
  std::unique_ptr<Platform::LocalConnection> connection;
  const Platform::Status connected = Platform::ConnectLocal(location_.CommandSocket(), &connection);
  if (!connected.ok()) {
    throw Failure(connected.kind() == Platform::ErrorKind::NotFound ? "the engine is no longer running"
                                                                    : "cannot reach the engine: " + connected.message(),
                  3);
  }
  if (!KeptoraNative::Ipc::WriteMessage(*connection, message).ok()) {
    throw Failure("the engine closed the connection before taking the request", 3);
  }
}

// Takes the match out of the queue and leaves other messages for Next. With the default 8 seconds
// the request goes out at about 0, 2, 4 and 6 seconds, and the Failure follows at 8.
ReceivedMessage EngineSession::Ask(const std::string& request, std::vector<uint32_t> replyTypes,
                                   std::optional<int32_t> requestId, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint64_t from = 0;
  {
    // Read before sending, so that a fast reply is not missed and an older one is not mistaken for
    // it: with nextSequence_ at 7, kept messages up to 6 are ignored.
    std::lock_guard<std::mutex> hold(lock_);
    from = nextSequence_;
  }
  for (;;) {
    Send(request);
    const auto again = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (it->sequence < from || std::find(replyTypes.begin(), replyTypes.end(), it->message.type()) ==
                                         replyTypes.end()) {
          continue;
        }
        if (requestId && it->message.requestId() != *requestId) continue;
        ReceivedMessage reply = std::move(it->message);
        messages_.erase(it);
        return reply;
      }
      if (arrived_.wait_until(hold, again) == std::cv_status::timeout) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure("the engine did not answer within " + std::to_string(timeout.count() / 1000) +
                        " s (its log says why: a user it does not talk to is refused there)",
                    3);
    }
  }
}

// Returns at once when something is already queued, including messages that an earlier Ask passed
// over.
std::optional<ReceivedMessage> EngineSession::Next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!arrived_.wait_for(hold, timeout, [this] { return !messages_.empty(); })) return std::nullopt;
  ReceivedMessage message = std::move(messages_.front().message);
  messages_.pop_front();
  return message;
}

int32_t EngineSession::NewRequestId() { return nextRequestId_++; }

}  // namespace Keptoractl
