#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Keptoractl::Page {

// What the guard looks at in a request.
struct RequestFacts {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // "/api/status?x=1"
  std::string_view host;    // the Host header
  std::string_view cookie;  // the Cookie header
  std::string_view origin;  // the Origin header
  std::string_view tokenHeader;  // the X-Keptora-Token header
  std::string_view contentType;
};

enum class Verdict {
  Allow,
  // The address printed at the start: its token becomes the cookie and the
  // browser goes on to the plain page, so the token leaves the address bar.
  SetCookieAndRedirect,
  WrongHost,  // 421: a name other than the loopback address (DNS rebinding)
  Forbidden,  // 403
};

// Who may use the page: only a browser that was given the printed address
// (its token, kept in a cookie of this origin only), on this machine's
// loopback address and port, and for a change only the page itself.
class PageGuard {
 public:
  static constexpr const char* kCookieName = "keptora_token";

  PageGuard(std::string token, uint16_t port);

  Verdict Check(const RequestFacts& request) const;

  const std::string& token() const { return token_; }
  // The Set-Cookie value that hands the token to the browser.
  std::string CookieHeader() const;

 private:
  bool HostIsOurs(std::string_view host) const;
  bool CookieHoldsToken(std::string_view cookie) const;
  bool Same(std::string_view given) const;

  std::string token_;
  uint16_t port_;
};

// 32 random bytes from the system's generator, as 64 hexadecimal digits.
std::string NewToken();

}  // namespace Keptoractl::Page
