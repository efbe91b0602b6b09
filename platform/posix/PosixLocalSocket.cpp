#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/LocalSocket.h"
#include "platform/posix/PosixError.h"

namespace Platform {

namespace {

class PosixConnection final : public LocalConnection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { close(fd_); }

  Status ReadExact(void* buffer, size_t length, int timeoutMs) override {
    auto* at = static_cast<char*>(buffer);
    size_t done = 0;
    // The time-out is for the whole read: a peer that trickles a byte now
    // and then holds the reader no longer than one that sends nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < length) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd ready{fd_, POLLIN, 0};
      const int polled = poll(&ready, 1, timeoutMs < 0 ? -1 : static_cast<int>(left > 0 ? left : 0));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) {
        return done == 0 ? Status(ErrorKind::Busy, 0, "nothing from the peer yet")
                         : Status(ErrorKind::IoError, 0, "the peer stopped part way");
      }
      const ssize_t got = recv(fd_, at + done, length - done, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return PosixError("recv", "local socket", errno);
      if (got == 0) {
        return done == 0 ? Status(ErrorKind::NotFound, 0, "the peer closed the connection")
                         : Status(ErrorKind::IoError, 0, "the peer closed the connection part way");
      }
      done += static_cast<size_t>(got);
    }
    return Status::Ok();
  }

  Status ReadAvailable(void* buffer, size_t length, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t read = recv(fd_, buffer, length, MSG_DONTWAIT);
      if (read > 0) {
        *got = static_cast<size_t>(read);
        return Status::Ok();
      }
      if (read == 0) return Status(ErrorKind::NotFound, 0, "the peer closed the connection");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok();
      return PosixError("recv", "local socket", errno);
    }
  }

  Status WriteAll(const void* buffer, size_t length) override {
    const auto* at = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
      const ssize_t sent = send(fd_, at + done, length - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) return PosixError("send", "local socket", errno);
      done += static_cast<size_t>(sent);
    }
    return Status::Ok();
  }

  int descriptor() const { return fd_; }

  PeerCredentials Peer() const override {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    PeerCredentials peer;
    // Unknown credentials are nobody's: the highest ids, never root.
    peer.uid = peer.gid = static_cast<uint32_t>(-1);
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
      peer.uid = credentials.uid;
      peer.gid = credentials.gid;
      peer.pid = credentials.pid;
    }
    return peer;
  }

 private:
  int fd_;
};

class PosixListener final : public LocalListener {
 public:
  PosixListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixListener() override {
    close(fd_);
    unlink(path_.c_str());
  }

  int descriptor() const { return fd_; }

  Status Accept(int timeoutMs, std::unique_ptr<LocalConnection>* connection) override {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled < 0 && errno != EINTR) return PosixError("poll", path_, errno);
    if (polled <= 0) return Status::Ok();
    const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED ? Status::Ok()
                                                                        : PosixError("accept", path_, errno);
    }
    // Either end may be the one that writes: a peer that stops reading holds
    // a writer 5 seconds at most.
    const timeval limit{5, 0};
    setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    *connection = std::make_unique<PosixConnection>(accepted);
    return Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
};

bool AddressOf(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether a process listens on the socket at `address`.
bool Answers(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

// Held while a listener is set up at a path. Between its bind and its
// listen a socket answers nobody, exactly as one left behind by a process
// that ended: a second process setting up the same name at that moment
// would take it over and leave the first serving a name nobody reaches.
// Without a lock file (it cannot be made) the setup goes ahead unguarded.
class SetupLock {
 public:
  SetupLock(const std::string& path, bool groupAccess)
      : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, groupAccess ? 0660 : 0600)) {
    // Held only while a socket is made, which takes a moment: anyone who
    // may open the file (a member of a shared folder's group) and holds the
    // lock on makes the setup go on without it after a second, rather than
    // stall the thread that serves the socket.
    for (int waited = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (waited == 100) break;
      usleep(10'000);
    }
  }
  ~SetupLock() {
    if (fd_ >= 0) close(fd_);
  }
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Status PrepareSocketFolder(const std::string& folder, bool groupAccess) {
  // Shared: members make the user interface's socket here; the sticky bit
  // keeps them from removing or replacing the engine's or each other's, and
  // set-group-id gives theirs the folder's group, so members reach them.
  const mode_t wanted = groupAccess ? (S_ISGID | S_ISVTX | 0770) : 0700;
  if (mkdir(folder.c_str(), wanted & 0777) == 0) {
    // The umask may have narrowed it; never wider than asked.
    if (chmod(folder.c_str(), wanted) != 0) return PosixError("chmod", folder, errno);
    return Status::Ok();
  }
  if (errno != EEXIST) return PosixError("mkdir", folder, errno);
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) return PosixError("lstat", folder, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 0777 & ~wanted) != 0) {
    return Status(ErrorKind::AccessDenied, 0,
                  folder + " is not a folder of this user's alone; the sockets are not made there");
  }
  // A service manager may have made it without the two bits.
  if (groupAccess && (info.st_mode & 07777) != wanted && chmod(folder.c_str(), wanted) != 0) {
    return PosixError("chmod", folder, errno);
  }
  return Status::Ok();
}

Status ListenLocal(const std::string& path, bool groupAccess, std::unique_ptr<LocalListener>* listener) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) return Status(ErrorKind::InvalidArgument, 0, path + ": too long for a socket");
  const SetupLock settingUp(path, groupAccess);
  struct stat old;
  if (lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode) || old.st_uid != geteuid()) {
      return Status(ErrorKind::AlreadyExists, 0, path + " exists and is not a socket of this user's");
    }
    // Only a socket nobody listens on any more is replaced: taking the name
    // of a live one would leave its owner serving nobody.
    if (Answers(address)) return Status(ErrorKind::AlreadyExists, 0, path + " is served by another process");
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PosixError("socket", path, errno);
  // The process's umask is left alone (other threads make files): the
  // folder, owner-only, keeps others away until the mode is set.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    // Bound by another process since the look above.
    if (error == EADDRINUSE) return Status(ErrorKind::AlreadyExists, 0, path + " is served by another process");
    return PosixError("bind", path, error);
  }
  if (chmod(path.c_str(), groupAccess ? 0660 : 0600) != 0 || listen(fd, 16) != 0) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    return PosixError("listen", path, error);
  }
  *listener = std::make_unique<PosixListener>(fd, path);
  return Status::Ok();
}

Status ConnectLocal(const std::string& path, std::unique_ptr<LocalConnection>* connection) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) return Status(ErrorKind::InvalidArgument, 0, path + ": too long for a socket");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PosixError("socket", path, errno);
  // A peer that stops reading holds a writer 5 seconds at most; one that
  // stopped accepting (its queue of connections full: a stopped process)
  // holds the connect as long, since a local connect waits by the send
  // time-out, then fails with EAGAIN.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int connected;
  do {
    connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int error = errno;
    close(fd);
    if (error == EAGAIN) return Status(ErrorKind::Busy, error, path + ": the listener accepts no connection");
    return PosixError("connect", path, error == ECONNREFUSED ? ENOENT : error);
  }
  *connection = std::make_unique<PosixConnection>(fd);
  return Status::Ok();
}

Status WaitForActivity(LocalListener& listener, const std::vector<LocalConnection*>& connections, int timeoutMs,
                       bool* listenerReady, std::vector<bool>* readable) {
  auto* listening = dynamic_cast<PosixListener*>(&listener);
  if (listening == nullptr) return Status(ErrorKind::InvalidArgument, 0, "the listener was not made by ListenLocal");
  std::vector<pollfd> watched{{listening->descriptor(), POLLIN, 0}};
  for (LocalConnection* connection : connections) {
    auto* posix = dynamic_cast<PosixConnection*>(connection);
    if (posix == nullptr) return Status(ErrorKind::InvalidArgument, 0, "a connection was not made by this platform");
    watched.push_back({posix->descriptor(), POLLIN, 0});
  }
  *listenerReady = false;
  readable->assign(connections.size(), false);
  const int polled = poll(watched.data(), watched.size(), timeoutMs);
  if (polled < 0) return errno == EINTR ? Status::Ok() : PosixError("poll", "local sockets", errno);
  *listenerReady = watched[0].revents != 0;
  // A hang-up or an error counts: the read that follows tells which.
  for (size_t i = 0; i < connections.size(); ++i) (*readable)[i] = watched[i + 1].revents != 0;
  return Status::Ok();
}

bool UserInGroup(uint32_t uid, uint32_t gid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  if (entry.pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

uint32_t ProcessUserId() { return geteuid(); }

uint32_t ProcessGroupId() { return getegid(); }

std::string GroupName(uint32_t gid) {
  std::vector<char> buffer(16384);
  group entry;
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(gid);
  }
  return found->gr_name;
}

}  // namespace Platform
