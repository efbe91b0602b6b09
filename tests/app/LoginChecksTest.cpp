// The controller's login checks against the reference server: a check is
// replaced by the next, which ends the one in flight.
#include "app/LoginChecks.h"

#include <gtest/gtest.h>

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

  KeptoraTest::RefServer server_;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  EngineNotificationCenter engine_;
};

TEST_F(LoginChecksTest, TheNextCheckEndsTheOneInFlight) {
  // The first check would take a minute to be answered.
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 60000, "times": 1, "actions": ["cl"]})");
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
}

}  // namespace
