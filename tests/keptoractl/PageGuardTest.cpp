// Who may use the status page, and how its questions' paths are read.
#include <gtest/gtest.h>

#include <string>

#include "tools/keptoractl/page/PageApi.h"
#include "tools/keptoractl/page/PageGuard.h"
#include "tools/keptoractl/page/PageQuery.h"

namespace Keptoractl::Page {
namespace {

// As long as the tokens NewToken() makes; the guard's constructor throws for a short one.
const std::string kToken(64, 'a');
// Same length as the right token and different only in its last character, so a comparison that
// stops early or looks only at the length would accept it.
const std::string kWrong = std::string(63, 'a') + "b";
constexpr uint16_t kPort = 4321;

// One request and the verdict it must get. The fields from `method` to `contentType` stand in the
// order in which RequestFacts is filled below.
struct GuardCase {
  const char* what;
  std::string method;
  std::string target;
  std::string host;
  std::string cookie;
  std::string origin;
  std::string tokenHeader;
  std::string contentType;
  Verdict expected;
};

TEST(PageGuard, LetsInOnlyTheBrowserGivenTheAddressAndChangesOnlyFromThePage) {
  const std::string ours = "127.0.0.1:4321";
  // The token comes second, so the guard has to find its own cookie among others by name.
  const std::string cookie = "theme=dark; keptora_token=" + kToken;
  const std::string origin = "http://" + ours;
  // Most rows change one thing in a request that would otherwise pass. The token in the address
  // counts only on "/", where it is exchanged for the cookie. A wrong host is refused even with
  // the right token or cookie. A POST needs the cookie, the page's own origin, the token header
  // and a JSON content type all together; dropping or altering one of them gives Forbidden.
  const GuardCase cases[] = {
      {"the printed address", "GET", "/?token=" + kToken, ours, "", "", "", "", Verdict::SetCookieAndRedirect},
      {"the printed address among other fields", "GET", "/?a=1&token=" + kToken, ours, "", "", "", "",
       Verdict::SetCookieAndRedirect},
      {"a wrong token", "GET", "/?token=" + kWrong, ours, "", "", "", "", Verdict::Forbidden},
      {"a token cut short", "GET", "/?token=" + kToken.substr(0, 10), ours, "", "", "", "", Verdict::Forbidden},
      {"the token on another path", "GET", "/api/status?token=" + kToken, ours, "", "", "", "", Verdict::Forbidden},
      {"no cookie", "GET", "/api/status", ours, "", "", "", "", Verdict::Forbidden},
      {"a wrong cookie", "GET", "/", ours, "keptora_token=" + kWrong, "", "", "", Verdict::Forbidden},
      {"another cookie's value", "GET", "/", ours, "other=" + kToken, "", "", "", Verdict::Forbidden},
      {"the cookie", "GET", "/api/status", ours, cookie, "", "", "", Verdict::Allow},
      {"IPv6 loopback", "GET", "/", "[::1]:4321", cookie, "", "", "", Verdict::Allow},
      {"localhost", "GET", "/", "localhost:4321", cookie, "", "", "", Verdict::Allow},
      {"a rebound name", "GET", "/", "evil.example:4321", cookie, "", "", "", Verdict::WrongHost},
      {"a rebound name with the token", "GET", "/?token=" + kToken, "evil.example:4321", "", "", "", "",
       Verdict::WrongHost},
      {"another port", "GET", "/", "127.0.0.1:80", cookie, "", "", "", Verdict::WrongHost},
      {"no port", "GET", "/", "127.0.0.1", cookie, "", "", "", Verdict::WrongHost},
      {"no host", "GET", "/", "", cookie, "", "", "", Verdict::WrongHost},
      {"a change from the page", "POST", "/api/control", ours, cookie, origin, kToken, "application/json",
       Verdict::Allow},
      {"with a charset", "POST", "/api/control", ours, cookie, origin, kToken, "application/json; charset=utf-8",
       Verdict::Allow},
      {"from another site", "POST", "/api/control", ours, cookie, "http://evil.example", kToken, "application/json",
       Verdict::Forbidden},
      {"without an origin", "POST", "/api/control", ours, cookie, "", kToken, "application/json", Verdict::Forbidden},
      {"without the token", "POST", "/api/control", ours, cookie, origin, "", "application/json", Verdict::Forbidden},
      {"with a wrong token", "POST", "/api/control", ours, cookie, origin, kWrong, "application/json",
       Verdict::Forbidden},
      {"as a plain form", "POST", "/api/control", ours, cookie, origin, kToken, "application/x-www-form-urlencoded",
       Verdict::Forbidden},
      {"without the cookie", "POST", "/api/control", ours, "", origin, kToken, "application/json", Verdict::Forbidden},
      {"another method", "DELETE", "/api/control", ours, cookie, origin, kToken, "application/json",
       Verdict::Forbidden},
  };
  const PageGuard guard(kToken, kPort);
  for (const GuardCase& c : cases) {
    const RequestFacts facts{c.method, c.target, c.host, c.cookie, c.origin, c.tokenHeader, c.contentType};
    // The row's description is printed on failure, since the line number is the same for every
    // case.
    EXPECT_EQ(guard.Check(facts), c.expected) << c.what;
  }
  // HttpOnly hides the cookie from scripts, SameSite=Strict keeps browsers from sending it with
  // requests started by other sites, and Path=/ makes it reach both the page and its /api
  // addresses.
  EXPECT_EQ(guard.CookieHeader(), "keptora_token=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(PageGuard, TokensAreLongAndNeverTheSame) {
  const std::string one = NewToken();
  const std::string two = NewToken();
  EXPECT_EQ(one.size(), 64u);
  // No character outside lowercase hex may occur. At 4 bits a digit, 64 digits have room for 256
  // bits.
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(one, two);
  // A token that is too short is refused at construction, so no guard ever exists with one.
  EXPECT_THROW(PageGuard("short", kPort), std::invalid_argument);
}

TEST(PageApiQuery, DecodesAFieldAndRefusesABrokenOne) {
  // %2F becomes a slash, %20 a space and %2B a literal plus, while a bare plus means a space;
  // "b%2B+c" therefore reads as "b+ c".
  EXPECT_EQ(QueryValue("path=%2Fhome%2Fa%20b%2B+c", "path"), "/home/a b+ c");
  // The field is found after another one, and its value comes back decoded but not escaped for
  // HTML.
  EXPECT_EQ(QueryValue("x=1&path=%3Cscript%3E", "path"), "<script>");
  // A field that is present but empty gives an empty string; a missing one gives nullopt, so
  // callers can tell them apart.
  EXPECT_EQ(QueryValue("path=", "path"), "");
  EXPECT_EQ(QueryValue("x=1", "path"), std::nullopt);
  // A percent sign needs two hex digits after it. One digit, two characters that are not hex, or
  // nothing at all each refuse the whole value instead of passing on a part of it.
  EXPECT_EQ(QueryValue("path=%2", "path"), std::nullopt);
  EXPECT_EQ(QueryValue("path=%zz", "path"), std::nullopt);
  EXPECT_EQ(QueryValue("path=a%", "path"), std::nullopt);
}

}  // namespace
}  // namespace Keptoractl::Page
