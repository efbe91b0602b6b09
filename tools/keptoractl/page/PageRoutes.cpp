#include "tools/keptoractl/page/PageRoutes.h"

#include <exception>
#include <string_view>

#include "tools/keptoractl/Text.h"
#include "tools/keptoractl/page/PageAssets.h"

namespace Keptoractl::Page {

namespace {

PageResponse Plain(unsigned status, const char* text) {
  PageResponse response;
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body = std::string(text) + "\n";
  return response;
}

// The page with its token, which its script sends with every change.
std::string WithToken(std::string_view page, const std::string& token) {
  std::string text(page);
  const std::string mark = "@TOKEN@";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + token.size())) {
    text.replace(at, mark.size(), token);
  }
  return text;
}

}  // namespace

void PageRoutes::Handle(PageRequest request, std::function<void(PageResponse)> reply) {
  const RequestFacts facts{request.method, request.target,      request.host,       request.cookie,
                           request.origin, request.tokenHeader, request.contentType};
  switch (guard_.Check(facts)) {
    case Verdict::WrongHost:
      return reply(Plain(421, "this page answers only at its loopback address"));
    case Verdict::Forbidden:
      return reply(Plain(403, "forbidden"));
    case Verdict::SetCookieAndRedirect: {
      PageResponse response = Plain(303, "see /");
      response.headers = {{"Location", "/"}, {"Set-Cookie", guard_.CookieHeader()}};
      return reply(std::move(response));
    }
    case Verdict::Allow:
      break;
  }
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (path == "/favicon.ico") {
    // Asked by every browser on its own; the page has no icon.
    PageResponse none = Plain(204, "");
    none.body.clear();
    return reply(std::move(none));
  }
  if (!path.starts_with("/api/")) {
    const Asset* asset = request.method == "GET" ? FindAsset(path) : nullptr;
    if (asset == nullptr) return reply(Plain(404, "not found"));
    PageResponse response;
    response.contentType = std::string(asset->contentType);
    response.body = path == "/" ? WithToken(asset->content, guard_.token()) : std::string(asset->content);
    return reply(std::move(response));
  }
  // The job owns what it needs; the reply goes back to the connection,
  // which the serving thread keeps meanwhile.
  auto job = [api = &api_, request = std::move(request), reply]() {
    PageResponse response;
    try {
      const ApiAnswer answer = api->Handle(request.method, request.target, request.body);
      response.status = answer.status;
      response.body = answer.body;
    } catch (const std::exception& error) {
      response.status = 500;
      response.body = JsonObject().Add("error", error.what()).Text();
    }
    reply(std::move(response));
  };
  if (!worker_.Post(std::move(job))) {
    PageResponse busy;
    busy.status = 503;
    busy.body = JsonObject().Add("error", "too many questions wait for the engine").Text();
    reply(std::move(busy));
  }
}

}  // namespace Keptoractl::Page
