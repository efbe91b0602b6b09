#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Keptoractl::Page {

struct PageRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string cookie;
  std::string origin;
  std::string tokenHeader;
  std::string contentType;
  std::string body;
};

struct PageResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Location, Set-Cookie
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called on the serving thread, which it must not hold up; `reply` is
  // called once, from any thread.
  virtual void Handle(PageRequest request, std::function<void(PageResponse)> reply) = 0;
};

// HTTP/1.1 on the loopback addresses only, on one thread that never waits
// for a peer: a silent or slow browser connection times out, the number of
// connections and the size of a request are bounded, and every answer
// carries the page's security headers.
class PageServer {
 public:
  static constexpr size_t kMostConnections = 32;
  static constexpr size_t kMostHeaderBytes = 8 * 1024;
  static constexpr size_t kMostBodyBytes = 16 * 1024;
  static constexpr int kIdleSeconds = 30;

  // Listens on 127.0.0.1:`port` (0: a free port) and on [::1] with the same
  // port where the machine has it. Raises std::runtime_error when it cannot.
  explicit PageServer(uint16_t port);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  uint16_t port() const;
  // Serves on a thread of its own until Stop(); `handler` outlives it.
  void Start(RequestHandler& handler);
  // Closes every connection and joins the thread.
  void Stop();

  // The serving side, known only to the source (its connections reach it).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace Keptoractl::Page
