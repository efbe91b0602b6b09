// The controller's login checks against the reference server: a check is
// replaced by the next, which ends the one in flight.
#include "app/LoginChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "tests/network/RefServer.h"

namespace {

using namespace KeptoraNative;

class LoginChecksTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    server_.Serve(configuration_);
  }
  void TearDown() override {
    if (server_.port != 0) server_.Admin("DELETE", "/admin/faults");
  }

  // The newest request the server has logged.
  long LastRequest() {
    const std::string requests = server_.Admin("GET", "/admin/requests");
    long last = 0;
    for (size_t at = requests.find("\"seq\": "); at != std::string::npos; at = requests.find("\"seq\": ", at + 1)) {
      last = std::max(last, std::stol(requests.substr(at + 7)));
    }
    return last;
  }
  // Login checks the server has answered since request `since`.
  size_t LoginChecksServed(long since) {
    const std::string requests = server_.Admin("GET", "/admin/requests?since=" + std::to_string(since));
    size_t count = 0;
    for (size_t at = requests.find("\"action\": \"cl\""); at != std::string::npos;
         at = requests.find("\"action\": \"cl\"", at + 1)) {
      ++count;
    }
    return count;
  }

  KeptoraTest::RefServer server_;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  EngineNotificationCenter engine_;
};

TEST_F(LoginChecksTest, TheNextCheckEndsTheOneInFlight) {
  // The first check would take 5 seconds to be answered.
  const long since = LastRequest();
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 5000, "times": 1, "actions": ["cl"]})");
  LoginChecks checks({configuration_, log_, engine_, console_});
  checks.Check(true, L"demo", L"demo");
  std::shared_ptr<Model::CheckLoginImpl> first = checks.last();
  // The server has taken the fault once the first request is in its hands.
  const auto taken = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server_.Admin("GET", "/admin/faults").find("slow") != std::string::npos &&
         std::chrono::steady_clock::now() < taken) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  checks.Check(false, L"demo", L"demo");
  const std::shared_ptr<Model::CheckLoginImpl> second = checks.last();
  EXPECT_TRUE(second->done);
  EXPECT_TRUE(second->accepted);
  // The first ends long before its answer would have come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!first->done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(first->accepted);
  first.reset();  // the last owner joins its thread
  checks.Cancel();
  EXPECT_EQ(checks.last(), nullptr);
  // The server still answers the abandoned check when its wait is over,
  // taking the faults then in force: later tests must not meet that.
  const auto served = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (LoginChecksServed(since) < 2 && std::chrono::steady_clock::now() < served) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(LoginChecksServed(since), 2u);
}

}  // namespace
