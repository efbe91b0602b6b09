#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace Platform {

// Who is at the other end of a local connection, as the kernel tells it.
struct PeerCredentials {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;
};

// One connected Unix-domain stream socket.
class LocalConnection {
 public:
  virtual ~LocalConnection() = default;
  // Reads exactly `length` bytes within `timeoutMs` for the whole read
  // (-1: no limit). NotFound when the peer closed the connection
  // before the first byte, Busy when nothing came in time, IoError when it
  // closed or stopped part way.
  virtual Status ReadExact(void* buffer, size_t length, int timeoutMs) = 0;
  // Reads what has arrived, up to `length` bytes, without waiting: Ok with
  // `*got` 0 when nothing has; NotFound once the peer closed its end.
  virtual Status ReadAvailable(void* buffer, size_t length, size_t* got) = 0;
  // Writes all of `length` bytes; a peer gone is an IoError, never a signal.
  virtual Status WriteAll(const void* buffer, size_t length) = 0;
  virtual PeerCredentials Peer() const = 0;
};

// A listening socket at a path.
class LocalListener {
 public:
  virtual ~LocalListener() = default;
  // Waits at most `timeoutMs` for a connection; Ok with none after the
  // time-out.
  virtual Status Accept(int timeoutMs, std::unique_ptr<LocalConnection>* connection) = 0;
};

// Makes `folder` for sockets, owner-only; with `groupAccess` shared with
// the folder's group, whose members may make a socket there too (the user
// interface serves one) but never remove or replace another's, and whose
// sockets belong to that group (mode 3770: set-group-id and sticky). An
// existing folder is used only when it is a real folder (no link) owned by
// this user with no wider rights; a shared one gets the two bits it lacks.
// Otherwise AccessDenied, and nothing is changed.
Status PrepareSocketFolder(const std::string& folder, bool groupAccess);

// Listens at `path` (in a folder PrepareSocketFolder made). A socket left
// there by an earlier run of this user is replaced; anything else there is
// refused. The socket is 0600, or 0660 with `groupAccess`.
Status ListenLocal(const std::string& path, bool groupAccess, std::unique_ptr<LocalListener>* listener);

// Waits at most `timeoutMs` until `listener` has a connection waiting or one
// of `connections` has something to read, its peer's end included. Sets
// `*listenerReady` and `(*readable)[i]` for each connection. Every object
// must come from ListenLocal, Accept or ConnectLocal.
Status WaitForActivity(LocalListener& listener, const std::vector<LocalConnection*>& connections, int timeoutMs,
                       bool* listenerReady, std::vector<bool>* readable);

// Connects to the socket at `path`; NotFound when nobody listens there, Busy
// after 5 seconds when the listener accepts nobody. A write to a peer that
// stops reading fails after 5 seconds.
Status ConnectLocal(const std::string& path, std::unique_ptr<LocalConnection>* connection);

// Whether the user `uid` is a member of group `gid` (primary or not).
bool UserInGroup(uint32_t uid, uint32_t gid);
// This process's effective user and group.
uint32_t ProcessUserId();
uint32_t ProcessGroupId();
// The name of group `gid`; its number when it has no name.
std::string GroupName(uint32_t gid);

}  // namespace Platform
