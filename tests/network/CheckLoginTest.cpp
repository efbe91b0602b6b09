// The login check and the commands its answers carry, against the
// reference server.
#include "network/CheckLogin.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "tests/network/LocalSockets.h"
#include "tests/support/CountingObserver.h"
#include "tests/network/RefServer.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Model::CheckLoginBase;
using Model::CheckLoginImpl;

// Runs CheckLoginImpl against the reference server and checks what each answer leaves behind: the
// result flags, the notifications raised, the log text and the commands executed. The fixture
// points a Configuration at the server, echoes the log into a string stream and registers a
// recording executer; a test then plants a command, fault or account through the admin interface
// before it starts a check. The registered executer, the domain substring and the server's own
// state outlive a single test, so SetUp and TearDown reset them. The last test needs no server and
// checks the substring rule directly.
struct AccountProblems : EngineNotificationCenter::AccountProblemObserver {
  void Notify(const OnAccountProblemTag&) override { ++count; }
  int count = 0;
};

// Records each command with what the server had acknowledged by then.
struct RecordingExecuter : Network::ServerRemoteCommandsExecuter {
  explicit RecordingExecuter(const KeptoraTest::RefServer& server) : server(server) {}
  void Execute(int command) override {
    commands.push_back(command);
    // Asked at the moment of execution, so the answer shows the order of the two steps. The
    // pattern needs an object on the line after the opening bracket; an empty list has none and
    // gives false. It depends on how the server indents its JSON.
    acknowledgedFirst.push_back(server.Admin("GET", "/admin/commands").find("\"acknowledged\": [\n  {") !=
                                std::string::npos);
  }
  const KeptoraTest::RefServer& server;
  std::vector<int> commands;
  std::vector<bool> acknowledgedFirst;
};

class LoginCheck : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    // The skip returns from SetUp, but GoogleTest still runs TearDown, which is why TearDown looks
    // at the port again before it calls the server.
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    server_.Serve(configuration_);
    log_.SetFile(dir_.WideChild("log.txt"), L"log", false);
    log_.Configure(true, true);  // entries echo to console_
    engine_.accountProblem.Subscribe(&problems_);
    Network::SetRemoteCommandsExecuter(&executer_);
    // Serve clears faults but not commands; one left by an earlier test would be handed to this
    // test's first check.
    server_.Admin("DELETE", "/admin/commands");
  }
  void TearDown() override {
    // The executer is a member of the fixture and dies with it, so it must be unregistered first.
    Network::SetRemoteCommandsExecuter(nullptr);
    Network::SetDomainSubstring(L"");
    if (server_.port != 0) {
      server_.Admin("DELETE", "/admin/faults");
      server_.Admin("DELETE", "/admin/accounts?user=sub");
    }
  }

  CheckLoginBase::Environment Environment() { return {configuration_, log_, engine_, console_}; }
  // The substring is pasted into the JSON unescaped, so it must hold no quote or backslash.
  void Account(const std::string& substring) {
    server_.Admin("POST", "/admin/accounts",
                  R"({"user": "sub", "password": "pw", "domain_substring": ")" + substring + R"("})");
  }
  std::string LastRequestHost() {
    const std::string requests = server_.Admin("GET", "/admin/requests");
    // Takes the last host in the listing as the latest request's. The 9 skips the key, colon,
    // space and opening quote; the name then runs to the next quote. With no request listed the
    // result is empty.
    const size_t at = requests.rfind("\"host\": \"");
    return at == std::string::npos ? "" : requests.substr(at + 9, requests.find('"', at + 9) - at - 9);
  }

  KeptoraTest::RefServer server_;
  KeptoraTest::TempFolder dir_;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  std::ostringstream console_;
  // Declared after console_, which it is constructed with: members are built in order of
  // declaration.
  DiagnosticLog log_{console_};
  EngineNotificationCenter engine_;
  AccountProblems problems_;
  // Built while server_ still has port 0. It keeps a reference, so it sees the port and token that
  // SetUp assigns later.
  RecordingExecuter executer_{server_};
};

TEST_F(LoginCheck, AStopCommandIsAcknowledgedThenExecuted) {
  server_.Admin("POST", "/admin/commands", R"({"user": "demo", "command": "stop_backup"})");
  CheckLoginImpl checker(Environment());
  checker.CheckNow(L"demo", L"demo");
  EXPECT_TRUE(checker.done);
  EXPECT_TRUE(checker.accepted);
  EXPECT_EQ(executer_.commands, std::vector<int>{Network::ServerRemoteCommandsExecuter::Stop});
  EXPECT_EQ(executer_.acknowledgedFirst, std::vector<bool>{true});
  EXPECT_NE(server_.Admin("GET", "/admin/commands").find("\"command\": \"stop_backup\""), std::string::npos);
  EXPECT_EQ(console_.str().find("Error checking login"), std::string::npos);
}

TEST_F(LoginCheck, AnswersSetTheFlagsTheyShould) {
  struct Case {
    const char* fault;  // JSON of the server's fault for the check
    bool accepted;
    int32_t problem;
    int notifications;
    bool logged;
  };
  // An unfamiliar reason still counts as an account problem and notifies, while resp=0 without a
  // reason is a quiet refusal. Inside the raw strings \n stays two characters and reaches the
  // server as a JSON escape.
  const Case cases[] = {
      {nullptr, true, CheckLoginBase::NoProblem, 0, false},
      {R"({"name": "account_problem", "reason": "account_full", "actions": ["cl"]})", false,
       CheckLoginBase::AccountFull, 1, true},
      {R"({"name": "account_problem", "reason": "something new", "actions": ["cl"]})", false,
       CheckLoginBase::UnknownProblem, 1, true},
      {R"({"name": "garbage", "body": "resp=0\ndelay=10\n", "actions": ["cl"]})", false,
       CheckLoginBase::NoProblem, 0, false},
      {R"({"name": "maintenance", "actions": ["cl"]})", false, CheckLoginBase::NoProblem, 0, true},
      {R"({"name": "missing_key", "actions": ["cl"]})", false, CheckLoginBase::NoProblem, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault != nullptr ? c.fault : "no fault");
    // These faults carry no count of times, so each is removed before the next case.
    server_.Admin("DELETE", "/admin/faults");
    if (c.fault != nullptr) server_.Admin("POST", "/admin/faults", c.fault);
    problems_.count = 0;
    console_.str("");
    CheckLoginImpl checker(Environment());
    checker.CheckNow(L"demo", L"demo");
    EXPECT_TRUE(checker.done);
    EXPECT_EQ(checker.accepted, c.accepted);
    EXPECT_FALSE(checker.networkFailure);
    EXPECT_EQ(checker.accountProblem, c.problem);
    EXPECT_EQ(problems_.count, c.notifications);
    EXPECT_EQ(checker.logWorthy, c.logged);
    EXPECT_EQ(console_.str().find("Error checking login. Server response: ") != std::string::npos, c.logged)
        << console_.str();
  }
}

TEST_F(LoginCheck, AServerOutOfReachIsANetworkFailureNotAnError) {
  KeptoraTest::CountingObserver warnings;
  engine_.certificateWarning.Subscribe(&warnings);
  KeptoraTest::ClosedPort closed;
  // Replaces the domain that Serve set. Admin calls use server_.port instead, so TearDown still
  // reaches the server.
  configuration_.baseServerDomain = L"localhost:" + std::to_wstring(closed.port());
  CheckLoginImpl checker(Environment());
  checker.CheckNow(L"demo", L"demo");
  EXPECT_TRUE(checker.done);
  EXPECT_TRUE(checker.networkFailure);
  EXPECT_FALSE(checker.accepted);
  EXPECT_EQ(warnings.count, 0) << "no certificate warning, which would end the backup cycle";
  EXPECT_TRUE(executer_.commands.empty());
}

// The substring an answer names moves every later request, of any kind.
TEST_F(LoginCheck, ADomainSubstringMovesLaterRequestsAndAHostileOneIsIgnored) {
  Account("eu1-");
  CheckLoginImpl checker(Environment());
  checker.CheckNow(L"sub", L"pw");
  ASSERT_TRUE(checker.accepted);
  EXPECT_EQ(Network::DomainSubstring(), L"eu1-");
  // The poster shares only the configuration and console with the checker, so the moved host must
  // come from the substring kept in Network. "eu1-" goes directly before "ws", giving the label
  // eu1-ws.
  Model::WebserviceRequestPoster poster(configuration_, nullptr, console_);
  poster.SetTarget(Network::WebServiceUrl(configuration_));
  Network::RequestForm form;
  form.AddField(L"a", L"hi");
  poster.PostForm(form, false);
  EXPECT_EQ(LastRequestHost(), "eu1-ws.localhost:" + std::to_string(server_.port));

  // Each would send the account's next requests somewhere else.
  for (const std::string hostile : {"evil.example/", "me@evil.example", "evil.example:1", "x?", "a..b", "-a"}) {
    SCOPED_TRACE(hostile);
    Account(hostile);
    console_.str("");
    CheckLoginImpl again(Environment());
    again.CheckNow(L"sub", L"pw");
    EXPECT_TRUE(again.accepted);
    // The login itself still succeeds and the earlier substring stays in force. Put before "ws",
    // "evil.example/" would end the host name at its slash.
    EXPECT_EQ(Network::DomainSubstring(), L"eu1-");
    EXPECT_NE(console_.str().find("Ignoring a domain_substring"), std::string::npos);
  }
}

TEST_F(LoginCheck, ABackgroundCheckRunsOnItsOwnThreadAndTheNextWaitsForIt) {
  server_.Admin("POST", "/admin/commands", R"({"user": "demo", "command": "start_backup"})");
  {
    // The inner scope destroys the checker before the commands are read, so the test relies on the
    // destructor waiting for the background work.
    CheckLoginImpl checker(Environment());
    checker.CheckInBackground(L"demo", L"demo");
    checker.CheckInBackground(L"demo", L"demo");
  }
  // The first check took the command, the second found none.
  EXPECT_EQ(executer_.commands, std::vector<int>{Network::ServerRemoteCommandsExecuter::Start});
}

TEST(DomainSubstring, OnlyOneThatMakesPlainHostNamesPasses) {
  Configuration configuration(Platform::SystemEnvironment::Default());
  struct Case {
    std::wstring text;
    bool plain;
  };
  const std::wstring longest(59, L'a');  // with "apps", a label of 63
  // A text is judged by the host names it makes, not alone: "eu1-" passes because a service name
  // follows its hyphen, while "a-.b" fails because its first label ends in one. DNS allows 63
  // characters in a label, so 59 plus the 4 of "apps" just fits and 60 does not.
  const Case cases[] = {
      {L"", true},        {L"eu1-", true},   {L"eu1.", true},    {L"eu1", true},      {L"eu1.x-", true},
      {L"EU-1.", true},   {longest, true},   {longest + L"a", false},                  {L".eu1", false},
      {L"-eu1", false},   {L"a..b", false},  {L"a.-b", false},   {L"a-.b", false},    {L"a/b", false},
      {L"a@b", false},    {L"a:1", false},   {L"a?b", false},    {L"a b", false},     {L"\u00e9u", false},
      {L"a_b", false},    {L"a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Network::IsPlainDomainSubstring(c.text, configuration), c.plain) << Ostrel::Text::WideToUtf8(c.text);
  }
}

}  // namespace
