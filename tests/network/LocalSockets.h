#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KeptoraTest {

// A loopback socket bound to a port and never listening: connecting to the
// port is refused, and no other program can take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd_);
      throw std::runtime_error("bind failed");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A plain-HTTP server on loopback that takes one request, reads it as far
// as the test asks, says so, and then neither reads on nor answers until it
// is released. A transfer is thereby held at a known point, sending its
// body or waiting for the answer, for as long as the test needs.
class HeldServer {
 public:
  enum class ReadUntil {
    SomeOfTheBody,  // the headers and the first body bytes: the rest stays unsent
    WholeRequest,   // the headers and Content-Length bytes: the client awaits the answer
  };

  explicit HeldServer(ReadUntil until) : until_(until) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listening, so the accepted connection inherits it: with a
    // small window, a large body cannot all be in the kernel's buffers.
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("HeldServer: no socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HeldServer() { Release(); }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Blocks until the request is read as far as asked (true), or its
  // connection ended before that (false).
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return held_ || ended_; });
    return held_;
  }

  // The client is through with its request, held or not: a wait for the
  // hold returns rather than waiting for a request that will not come.
  void ClientFinished() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Closes the listener and the connection: a client still connecting or
  // transferring fails now. Called again, does nothing.
  void Release() {
    if (!thread_.joinable()) return;
    char one = 1;
    (void)!write(wake_[1], &one, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }

  bool Accepted() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
  }

 private:
  // Waits for `fd` to be readable; false once released.
  bool Readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void Serve() {
    if (!Readable(listener_)) return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      accepted_ = true;
    }
    std::string request;
    size_t wanted = std::string::npos;  // known once the headers are in
    bool continued = false;
    char buffer[1024];
    while (request.size() < wanted) {
      if (!Readable(connection)) break;
      ssize_t count = read(connection, buffer, sizeof buffer);
      if (count <= 0) break;
      request.append(buffer, static_cast<size_t>(count));
      size_t headersEnd = request.find("\r\n\r\n");
      if (headersEnd == std::string::npos) continue;
      headersEnd += 4;
      const std::string headers = request.substr(0, headersEnd);
      // libcurl holds a large body back until the server invites it.
      if (!continued && headers.find("Expect: 100-continue") != std::string::npos) {
        continued = true;
        const char invite[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)!write(connection, invite, sizeof invite - 1);
      }
      size_t lengthAt = headers.find("Content-Length: ");
      size_t bodyLength =
          lengthAt == std::string::npos ? 0 : std::strtoul(headers.c_str() + lengthAt + 16, nullptr, 10);
      wanted = headersEnd + (until_ == ReadUntil::WholeRequest ? bodyLength : 1);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      (request.size() >= wanted ? held_ : ended_) = true;
    }
    changed_.notify_all();
    // Held: nothing more is read or answered until the release.
    while (Readable(-1)) {
    }
    close(connection);
  }

  ReadUntil until_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool accepted_ = false;
  bool held_ = false;
  bool ended_ = false;
};

// A plain-HTTP server on loopback that closes a kept connection just as a
// request comes in: on its first connection it answers one request, reads
// the next and closes the connection unanswered; on a second connection it
// answers again. A client that waits longer than ten seconds is given up.
class DroppingKeptServer {
 public:
  DroppingKeptServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 2) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("DroppingKeptServer: no socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingKeptServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  DroppingKeptServer(const DroppingKeptServer&) = delete;
  DroppingKeptServer& operator=(const DroppingKeptServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Every request read whole, in order, once the server is through.
  std::vector<std::string> Requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }

 private:
  static bool Readable(int fd) {
    pollfd wait = {fd, POLLIN, 0};
    return poll(&wait, 1, 10000) == 1;
  }

  // The headers and Content-Length bytes; "" when the connection ends first.
  static std::string ReadRequest(int connection) {
    std::string request;
    size_t wanted = std::string::npos;
    char buffer[4096];
    while (request.size() < wanted) {
      if (!Readable(connection)) return std::string();
      ssize_t count = read(connection, buffer, sizeof buffer);
      if (count <= 0) return std::string();
      request.append(buffer, static_cast<size_t>(count));
      size_t headersEnd = request.find("\r\n\r\n");
      if (headersEnd == std::string::npos) continue;
      size_t lengthAt = request.find("Content-Length: ");
      wanted = headersEnd + 4 +
               (lengthAt < headersEnd ? std::strtoul(request.c_str() + lengthAt + 16, nullptr, 10) : 0);
    }
    return request;
  }

  void Serve() {
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nresp=1";
    for (int round = 0; round < 2; ++round) {
      if (!Readable(listener_)) return;
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      for (int served = 0; served < (round == 0 ? 2 : 1); ++served) {
        std::string request = ReadRequest(connection);
        if (request.empty()) break;
        requests_.push_back(std::move(request));
        if (round == 0 && served == 1) break;  // dropped unanswered
        (void)!write(connection, kAnswer, sizeof kAnswer - 1);
      }
      close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> requests_;  // the server thread's until it ends
};

}  // namespace KeptoraTest
