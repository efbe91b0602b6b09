#include "tools/keptoractl/page/PageGuard.h"

#include "tools/keptoractl/page/PageQuery.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace Keptoractl::Page {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

PageGuard::PageGuard(std::string token, uint16_t port) : token_(std::move(token)), port_(port) {
  if (token_.size() < 32) throw std::invalid_argument("the page's token is too short");
}

bool PageGuard::Same(std::string_view given) const {
  return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

bool PageGuard::HostIsOurs(std::string_view host) const {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port_)) return false;
  const std::string_view name = host.substr(0, colon);
  return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

bool PageGuard::CookieHoldsToken(std::string_view cookie) const {
  while (!cookie.empty()) {
    const size_t end = cookie.find(';');
    const std::string_view pair = Trim(cookie.substr(0, end));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == kCookieName &&
        Same(Trim(pair.substr(equals + 1)))) {
      return true;
    }
    if (end == std::string_view::npos) break;
    cookie.remove_prefix(end + 1);
  }
  return false;
}

Verdict PageGuard::Check(const RequestFacts& request) const {
  // First the name: a page of another site that a name of its own points
  // here must learn nothing, not even whether the token is right.
  if (!HostIsOurs(request.host)) return Verdict::WrongHost;
  const size_t question = request.target.find('?');
  const std::string_view path = request.target.substr(0, question);
  if (request.method == "GET" && path == "/" && question != std::string_view::npos &&
      Same(QueryValue(request.target.substr(question + 1), "token").value_or(""))) {
    return Verdict::SetCookieAndRedirect;
  }
  if (!CookieHoldsToken(request.cookie)) return Verdict::Forbidden;
  if (request.method == "GET" || request.method == "HEAD") return Verdict::Allow;
  if (request.method != "POST") return Verdict::Forbidden;
  // A change comes only from the page: its own origin, the token it was
  // given in the page (which no other site can read), and a JSON body
  // (which no plain form of another site can send).
  const std::string_view scheme = "http://";
  if (!request.origin.starts_with(scheme) || request.origin.substr(scheme.size()) != request.host) {
    return Verdict::Forbidden;
  }
  if (!Same(request.tokenHeader)) return Verdict::Forbidden;
  const std::string_view type = Trim(request.contentType.substr(0, request.contentType.find(';')));
  if (type != "application/json") return Verdict::Forbidden;
  return Verdict::Allow;
}

std::string PageGuard::CookieHeader() const {
  return std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

std::string NewToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the system's random generator gives nothing");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return token;
}

}  // namespace Keptoractl::Page
