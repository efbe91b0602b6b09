// The HTTP transport against a reference server on loopback, over real
// HTTPS (the server is started by the test fixture of CTest).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "config/CertificateTrust.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "network/CertificateWarning.h"
#include "network/DownloadURL.h"
#include "network/WebRequest.h"
#include "tests/network/LocalSockets.h"
#include "tests/network/RefServer.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Network;
using Ostrel::Text::Utf8ToWide;

// Sends requests through the transport's classes and checks what callers get back: the answer as
// text, or an exception whose message and status tell them how to react. Tests plant a fault
// through the admin interface where they need a special answer, then post with MacWebRequest or
// LibcurlDownloadUrlPost and catch the outcome with Failure. Where reuse matters they compare the
// server's count of accepted connections instead. The trust location outlives a test, so SetUp
// sets it each time. The tests outside the fixture need no reference server.
class Transport : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    // Faults are not cleared here, so a planted fault has to fire within its own test or it would
    // meet the next one's request.
    SetCertificateTrustLocation(Utf8ToWide(server_.ca));
  }

  // The host is a bare service name: "ws" becomes ws.localhost at the server's port. The same port
  // takes both HTTPS and plain HTTP, so only the scheme changes for the connectivity page.
  std::wstring Url(const std::string& host, const std::string& path = "/", const char* scheme = "https") {
    return Utf8ToWide(std::string(scheme) + "://" + host + ".localhost:" + std::to_string(server_.port) + path);
  }

  // The admin interface, over plain HTTP. Faults are posted with "times": 1
  // so that each clears itself once it has fired.
  std::string Admin(const std::string& method, const std::string& path, const std::string& json) {
    return server_.Admin(method, path, json);
  }

  // Each admin call opens a connection of its own, so a reading disturbs what it measures: two
  // readings differ by the connections made between them plus one. Gives -1 when the status lacks
  // the field.
  int ConnectionsAccepted() {
    std::smatch match;
    std::string status = Admin("GET", "/admin/status", "");
    if (!std::regex_search(status, match, std::regex("\"connections_accepted\": (\\d+)"))) return -1;
    return std::stoi(match[1]);
  }

  // Each call builds a new request, so only a holder passed in can carry a connection from one
  // call to the next. The body goes out with its terminator: "a=hi" is declared and written as 5
  // bytes.
  std::wstring Post(const std::string& body, ConnectionTokenHolder* holder = nullptr, int32_t timeoutMs = 20000) {
    MacWebRequest request(Url("ws"));
    request.SetConnectionToken(holder);
    request.SetTimeoutMs(timeoutMs);
    request.SetContentLength(static_cast<int64_t>(body.size()) + 1);
    request.Write(body.c_str(), static_cast<int64_t>(body.size()) + 1);  // with its zero byte
    return request.GetResponse();
  }

  // A complete login check for the demo account (answered, or slowed, by
  // the server's faults; an incomplete request is refused before them).
  static constexpr const char* kLoginCheck = "a=cl&un=demo&pw=demo&pc=test&ver=1122&platfm=Linux&dotnet=Native&its=0";

  KeptoraTest::RefServer server_;
};

// Turns a raised WebException into a value the test can inspect. If the action raises nothing, the
// result has status -1 and a text saying so, which then shows up in the failed comparison.
// Exceptions of other types pass through.
Ostrel::WebException Failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const Ostrel::WebException& e) {
    return e;
  }
  return Ostrel::WebException(L"(nothing raised)", -1);
}

TEST_F(Transport, AnAnswerComesBackAsText) {
  MacWebRequest request(Url("apps", "/l/l.php"));
  std::string body = kLoginCheck;
  request.SetContentLength(static_cast<int64_t>(body.size()) + 1);
  request.Write(body.c_str(), static_cast<int64_t>(body.size()) + 1);
  std::wstring answer = request.GetResponse();
  EXPECT_TRUE(answer.starts_with(L"resp=1\n")) << Ostrel::Text::WideToUtf8(answer);
  EXPECT_NE(answer.find(L"delay="), std::wstring::npos);
}

TEST_F(Transport, AnEmptyAnswerIsAnEmptyStringNotAnError) {
  Admin("POST", "/admin/faults", R"({"name": "garbage", "body": "", "times": 1})");
  MacWebRequest request(Url("apps", "/l/l.php"));
  std::string body = kLoginCheck;
  request.SetContentLength(static_cast<int64_t>(body.size()) + 1);
  request.Write(body.c_str(), static_cast<int64_t>(body.size()) + 1);
  // The fault makes this a real exchange with an empty body, unlike a request with nothing
  // written, which also gives an empty string but never connects.
  EXPECT_EQ(request.GetResponse(), L"");
}

// An answer is kept up to a bound, beyond which the transfer fails instead
// of the memory.
TEST_F(Transport, AnAnswerBeyondTheBoundEndsTheTransfer) {
  // Tries both sides of the limit: an answer of exactly kMaxResponseBytes must come back whole,
  // and one byte more must fail with StreamError.
  for (size_t size : {LibcurlDownloadUrlPost::kMaxResponseBytes, LibcurlDownloadUrlPost::kMaxResponseBytes + 1}) {
    SCOPED_TRACE(size);
    Admin("POST", "/admin/faults", R"({"name": "garbage", "times": 1, "body": ")" + std::string(size, 'x') + "\"}");
    MacWebRequest request(Url("apps", "/l/l.php"));
    std::string body = kLoginCheck;
    request.SetContentLength(static_cast<int64_t>(body.size()) + 1);
    request.Write(body.c_str(), static_cast<int64_t>(body.size()) + 1);
    if (size == LibcurlDownloadUrlPost::kMaxResponseBytes) {
      EXPECT_EQ(request.GetResponse().size(), size);
    } else {
      Ostrel::WebException e = Failure([&] { request.GetResponse(); });
      EXPECT_EQ(e.Status(), Ostrel::StreamError);
    }
  }
}

TEST_F(Transport, NothingWrittenSendsNothing) {
  int before = ConnectionsAccepted();
  MacWebRequest request(Url("ws"));
  EXPECT_EQ(request.GetResponse(), L"");
  // The 1 is the second status query itself; a connection made by the request would give before +
  // 2.
  EXPECT_EQ(ConnectionsAccepted(), before + 1) << "only the status query connected";
}

TEST_F(Transport, ASilentServerIsAbortedAtTheTimeLimit) {
  Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 6000, "times": 1})");
  auto start = std::chrono::steady_clock::now();
  Ostrel::WebException e = Failure([&] {
    MacWebRequest request(Url("apps", "/l/l.php"));
    request.SetTimeoutMs(1000);
    std::string body = kLoginCheck;
    request.SetContentLength(static_cast<int64_t>(body.size()) + 1);
    request.Write(body.c_str(), static_cast<int64_t>(body.size()) + 1);
    request.GetResponse();
  });
  // 42 is libcurl's code for a transfer aborted by a callback, not 28, its own timeout. The
  // Undefined status keeps a slow server from being taken for a trust failure.
  EXPECT_EQ(e.Message(), L"Http error (42) ");
  EXPECT_EQ(e.Status(), Ostrel::Undefined);
  // The limit is 1 second and the server holds its answer for 6, so returning within 5 shows that
  // the limit ended the wait and not the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Callers run the certificate warning, which ends the backup cycle, on a
// trust failure; a server that cannot be found or reached is only down, and
// is retried.
TEST(TransferErrors, OnlyTlsFailuresAreTrustFailures) {
  struct Case {
    int code;
    const wchar_t* message;
    int32_t status;
  };
  // The numbers are libcurl's result codes. A code without an explanation of its own, such as 28,
  // still gets the prefix with its trailing space, and the exact comparison includes that space.
  const Case cases[] = {
      {6, L"Http error (6) [Can't resolve host]", Ostrel::Undefined},
      {7, L"Http error (7) [Error establishing connection]", Ostrel::Undefined},
      {35, L"Http error (35) [Problem with server certificate/validation]", Ostrel::TrustFailure},
      {51, L"Http error (51) [Problem with verification of server certificate]", Ostrel::TrustFailure},
      {53, L"Http error (53) [SSL engine not found (installation problem)]", Ostrel::TrustFailure},
      {54, L"Http error (54) [SSL engine not found (installation problem)]", Ostrel::TrustFailure},
      {58, L"Http error (58) [Problem with local client SSL certificate]", Ostrel::TrustFailure},
      {59, L"Http error (59) [Problem with SSL cipher requested]", Ostrel::TrustFailure},
      {60, L"Http error (60) [Server SSL certificate can't be authenticated by known CA authorities]",
       Ostrel::TrustFailure},
      {66, L"Http error (66) [Failed initializing SSL engine]", Ostrel::TrustFailure},
      {77, L"Http error (77) [Bad client SSL CA certificate file]", Ostrel::TrustFailure},
      {80, L"Http error (80) [Failed SSL engine shutdown]", Ostrel::TrustFailure},
      {28, L"Http error (28) ", Ostrel::Undefined},
      {42, L"Http error (42) ", Ostrel::Undefined},
      {56, L"Http error (56) ", Ostrel::Undefined},
  };
  for (const Case& c : cases) {
    Ostrel::WebException e = Failure([&] { RaiseTransferError(c.code); });
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.Status(), c.status) << c.code;
  }
}

TEST(TransferErrors, AnUnknownHostAndAClosedPortAreNetworkFailures) {
  KeptoraTest::ClosedPort closed;
  struct Case {
    std::wstring url;
    const wchar_t* message;
  };
  // The .invalid domain is reserved and never resolves, which gives code 6. The bound port without
  // a listener refuses the connection, which gives code 7.
  const Case cases[] = {
      {L"https://no-such-host.invalid/", L"Http error (6) [Can't resolve host]"},
      {L"https://127.0.0.1:" + std::to_wstring(closed.port()) + L"/",
       L"Http error (7) [Error establishing connection]"},
  };
  for (const Case& c : cases) {
    MacWebRequest request(c.url);
    request.SetContentLength(1);
    // Writes the single zero byte of the empty literal. Without any write the request would not
    // connect at all, and there would be no failure to check.
    request.Write("", 1);
    Ostrel::WebException e = Failure([&] { request.GetResponse(); });
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.Status(), Ostrel::Undefined) << Ostrel::Text::WideToUtf8(c.url);
  }
}

TEST_F(Transport, AServerCertificateFromAnotherAuthorityIsRefused) {
  SetCertificateTrustLocation(L"default");  // the library's bundle does not know the test authority
  Ostrel::WebException e = Failure([&] { Post("a=hi"); });
  EXPECT_EQ(e.Status(), Ostrel::TrustFailure) << Ostrel::Text::WideToUtf8(e.Message());
  // libcurl reports 60 when the certificate cannot be verified against the bundle and 77 when the
  // bundle itself cannot be read, so which one comes depends on the machine. Both map to
  // TrustFailure.
  EXPECT_TRUE(e.Message().starts_with(L"Http error (60) ") || e.Message().starts_with(L"Http error (77) "))
      << Ostrel::Text::WideToUtf8(e.Message());
}

TEST_F(Transport, CancelEndsATransferAndReturnsOnlyWhenItIsDone) {
  Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 8000, "times": 1})");
  ConnectionTokenHolder holder;
  LibcurlDownloadUrlPost transfer;
  transfer.SetConnectionToken(&holder);
  transfer.SetBodyText(Utf8ToWide(kLoginCheck));
  Ostrel::WebException failure(L"", -1);
  // Perform blocks, so it runs on a thread of its own while this one cancels. The worker writes
  // failure, which may be read only after the join.
  std::thread worker([&] { failure = Failure([&] { transfer.Perform(Url("apps", "/l/l.php")); }); });
  // Gives the worker time to get its request under way; the server then still has about 7.5
  // seconds to wait before it answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  transfer.Cancel();
  EXPECT_TRUE(transfer.IsDone()) << "Cancel returns after the transfer ended";
  worker.join();
  // Well under the remaining delay, so the cancel ended the transfer and not a late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(failure.Message(), L"Http error (42) ");
  transfer.Perform(Url("ws"));  // stays cancelled: returns at once
  EXPECT_TRUE(transfer.IsDone());
}

// "a=hi" lacks the fields of a request and is refused whether the server
// is strict or not; the test counts connections, not answers.
TEST_F(Transport, OneHolderKeepsOneConnectionAndNoHolderOpensOneEach) {
  int start = ConnectionsAccepted();
  // Lives across the three posts, since it is what keeps the connection open between separate
  // request objects.
  ConnectionTokenHolder holder;
  for (int i = 0; i < 3; ++i) Post("a=hi", &holder);
  int afterHolder = ConnectionsAccepted();
  EXPECT_EQ(afterHolder - start, 1 + 1) << "one connection for three requests, one for the status query";
  // The reading just taken is the new baseline: three posts without a holder add 3, and the
  // closing status query adds 1.
  for (int i = 0; i < 3; ++i) Post("a=hi");
  EXPECT_EQ(ConnectionsAccepted() - afterHolder, 3 + 1);
}

TEST_F(Transport, TheConnectivityPageAndAFailedDownload) {
  MacWebClient client;
  EXPECT_NO_THROW(client.Download(Url("apps", "/checkconn.html", "http")));
  try {
    client.Download(L"http://no-such-host.invalid/checkconn.html");
    ADD_FAILURE() << "no failure";
  } catch (const Ostrel::WebException&) {
    ADD_FAILURE() << "a WebException escaped";
  } catch (const OstrelException& e) {
    EXPECT_EQ(e.Message(), L"Error downloading");
  }
}

TEST(CertificateWarning, LogsAndRaisesTheEngineEvent) {
  struct Counter : Ostrel::SignalEventNotification0 {
    void Notify() override { ++count; }
    int count = 0;
  } counter;
  std::ostringstream console;
  DiagnosticLog log(console, Platform::FileSystem::Default(), std::locale::classic());
  EngineNotificationCenter engine;
  engine.certificateWarning.Subscribe(&counter);
  // The call itself returns false and has notified the subscriber by the time it returns, so the
  // count can be checked at once.
  EXPECT_FALSE(RaiseCertificateWarning(log, engine));
  EXPECT_EQ(counter.count, 1);
}

}  // namespace
