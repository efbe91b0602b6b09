#include "tools/keptoractl/page/PageServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/SystemServices.h"

namespace Keptoractl::Page {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Only the page's own files, and no frame of another site around it.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

struct PageServer::Impl {
  // Before the io_context: connections its destructor still destroys count
  // themselves out here.
  std::atomic<size_t> connections{0};
  net::io_context io{1};
  std::vector<tcp::acceptor> acceptors;
  RequestHandler* handler = nullptr;
  std::thread thread;
  uint16_t port = 0;

  void Listen(const net::ip::address& address, uint16_t wanted) {
    tcp::endpoint endpoint(address, wanted);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol());
    // A browser that --open starts must not keep the port open.
    Platform::KeepFromCommands(acceptor.native_handle());
    if (address.is_v6()) acceptor.set_option(net::ip::v6_only(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    acceptors.push_back(std::move(acceptor));
  }

  void Accept(tcp::acceptor& acceptor);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, PageServer::Impl& server) : stream_(std::move(socket)), server_(server) {
    ++server_.connections;
  }
  ~Connection() { --server_.connections; }

  void Read() {
    parser_.emplace();
    parser_->header_limit(PageServer::kMostHeaderBytes);
    parser_->body_limit(PageServer::kMostBodyBytes);
    stream_.expires_after(std::chrono::seconds(PageServer::kIdleSeconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
  }

 private:
  void OnRead(beast::error_code error) {
    if (error == http::error::body_limit) return Refuse(413, "the request is too large");
    if (error == http::error::header_limit) return Refuse(431, "the request's header is too large");
    if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::eof) {
      return Close();
    }
    if (error) return Refuse(400, "bad request");
    http::request<http::string_body> request = parser_->release();
    keepAlive_ = request.keep_alive();
    version_ = request.version();
    auto header = [&request](http::field field) { return std::string(request[field]); };
    PageRequest facts{std::string(request.method_string()),
                      std::string(request.target()),
                      header(http::field::host),
                      header(http::field::cookie),
                      header(http::field::origin),
                      std::string(request["X-Keptora-Token"]),
                      header(http::field::content_type),
                      std::move(request.body())};
    auto executor = stream_.get_executor();
    server_.handler->Handle(std::move(facts), [self = shared_from_this(), executor](PageResponse response) {
      net::post(executor, [self, response = std::move(response)]() mutable { self->Write(std::move(response)); });
    });
  }

  void Refuse(unsigned status, const char* text) {
    keepAlive_ = false;
    PageResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::string(text) + "\n";
    Write(std::move(response));
  }

  void Write(PageResponse response) {
    auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status),
                                                                       version_);
    message->set(http::field::content_type, response.contentType);
    message->set("Content-Security-Policy", kSecurityPolicy);
    message->set("X-Content-Type-Options", "nosniff");
    message->set("Referrer-Policy", "no-referrer");
    message->set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : response.headers) message->set(name, value);
    message->body() = std::move(response.body);
    message->keep_alive(keepAlive_);
    message->prepare_payload();
    stream_.expires_after(std::chrono::seconds(PageServer::kIdleSeconds));
    http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, size_t) {
      if (error || !message->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  PageServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  unsigned version_ = 11;
};

}  // namespace

void PageServer::Impl::Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (error) {
      // Out of descriptors, say: tried again in a moment rather than at
      // once and for ever.
      auto retry = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(200));
      retry->async_wait([this, &acceptor, retry](beast::error_code waited) {
        if (!waited) Accept(acceptor);
      });
      return;
    }
    if (connections < kMostConnections) {
      Platform::KeepFromCommands(socket.native_handle());
      std::make_shared<Connection>(std::move(socket), *this)->Read();
    }  // else the socket closes as it goes out of scope
    Accept(acceptor);
  });
}

PageServer::PageServer(uint16_t port) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->Listen(net::ip::address_v4::loopback(), port);
  } catch (const boost::system::system_error& error) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.code().message());
  }
  try {
    impl_->Listen(net::ip::address_v6::loopback(), impl_->port);
  } catch (const boost::system::system_error&) {
    // No IPv6 loopback on this machine, or its port is taken there: the
    // printed address is the IPv4 one anyway.
  }
}

PageServer::~PageServer() { Stop(); }

uint16_t PageServer::port() const { return impl_->port; }

void PageServer::Start(RequestHandler& handler) {
  impl_->handler = &handler;
  for (tcp::acceptor& acceptor : impl_->acceptors) impl_->Accept(acceptor);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void PageServer::Stop() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace Keptoractl::Page
