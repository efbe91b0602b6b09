// The engine's answer to each request: what is queued for the main loop,
// what is answered at once, and on which socket.
#include "ipc/PipeCommandDispatch.h"
#include "ipc/IPCHandler.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/Clock.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Ipc;

// Records what the dispatcher asks for, as text in the order it came. Queued actions are held
// apart until RunQueued, so a test can tell what ran at once from what waited for the main loop.
struct FakeEngine : EngineLink {
  void Queue(std::function<void()> action) override { queued.push_back(std::move(action)); }
  void RefreshBackup() override { calls.push_back("refresh"); }
  void ConfirmRestartBackup() override { calls.push_back("restart backup"); }
  void RestartEngine() override { calls.push_back("restart engine"); }
  void Suspend() override { calls.push_back("suspend"); }
  void RestartCrawler() override { calls.push_back("restart crawler"); }
  // The requester's user id is part of the recorded text, so the tests also prove whose
  // credentials travelled with the request.
  void ApplyConfiguration(bool restart, const std::wstring& path, const Platform::PeerCredentials& peer) override {
    calls.push_back("apply " + Ostrel::Text::WideToUtf8(path) + (restart ? " restart" : "") + " for " +
                    std::to_string(peer.uid));
  }
  // The member starts at -1, a value the requests here do not set, so a 0 shows that a call was
  // really made.
  void SetStatusRunning(int32_t value) override { running = value; }
  void ShellCommand(const std::wstring& verb, const std::wstring& path,
                    const Platform::PeerCredentials& requester) override {
    calls.push_back(Ostrel::Text::WideToUtf8(verb) + " " + Ostrel::Text::WideToUtf8(path) + " for " +
                    std::to_string(requester.uid));
  }
  bool IsActive() override { return active; }
  StatusRecord Status() override { return status; }
  FileInfo InfoOf(const std::wstring& path) override {
    FileInfo info;
    info.found = path == L"/srv/known";
    info.path = path;
    info.size = 77;
    return info;
  }
  // The length is given because the text holds zero bytes: built from the literal alone, the
  // string would end after "<". An index other than 0 plays a cycle that does not exist.
  std::optional<std::string> CycleArchive(int32_t index) override {
    return index == 0 ? std::optional<std::string>(std::string("<\0x\0>\0", 6)) : std::nullopt;
  }
  void Skip(const std::wstring& path) override { calls.push_back("skip " + Ostrel::Text::WideToUtf8(path)); }
  void LowerExtension(const std::wstring& text) override { calls.push_back("lower " + Ostrel::Text::WideToUtf8(text)); }
  void ManualUpload(const std::wstring& path, const Platform::PeerCredentials& requester) override {
    calls.push_back("upload " + Ostrel::Text::WideToUtf8(path) + " for " + std::to_string(requester.uid));
  }
  bool RunningAsService() override { return service; }
  void StopProgram() override { calls.push_back("stop program"); }
  EngineDetails Details() override { return EngineDetails{2, 1, 99, false, true, L"/data"}; }
  TroubleRecord Trouble() override { return trouble; }
  TroubleRecord trouble;
  int32_t SelectionOf(const std::wstring& path) override { return path == L"/srv/x.tmp" ? 4 : 0; }

  // The main loop's turn.
  void RunQueued() {
    // Clearing afterwards keeps a second turn from running the same actions again.
    for (auto& action : queued) action();
    queued.clear();
  }

  std::vector<std::function<void()>> queued;
  std::vector<std::string> calls;
  int32_t running = -1;
  bool active = true;
  bool service = false;
  StatusRecord status;
};

// Plays both ends of the connection. Requests are handed to the dispatcher directly, while its
// answers travel over a real local socket on which the fixture listens as the user interface.
class Dispatch : public testing::Test {
 protected:
  Dispatch() {
    // The folder must exist before the socket is made in it, and the listener must be there before
    // the channel first tries to connect to it.
    EXPECT_TRUE(Platform::PrepareSocketFolder(dir_.Child("run"), false).ok());
    EXPECT_TRUE(Platform::ListenLocal(logPath_, false, &ui_).ok());
    log_.SetFile(dir_.WideChild("log.txt"), L"log", false);
    log_.Configure(true, true);
  }

  void Receive(std::string bytes) {
    std::optional<ReceivedMessage> message = ReceivedMessage::Check(std::move(bytes));
    // An ASSERT leaves only this helper, not the test that called it; the dispatcher is then not
    // called with an empty message.
    ASSERT_TRUE(message);
    dispatch_.OnMessageReceived(*message);
  }
  // The next message the user interface gets on its log socket.
  ReceivedMessage Next() {
    // The connection is accepted on first use and then kept, so successive calls read one stream
    // and get the answers in the order they were sent. The time limits turn a missing answer into
    // a failure instead of a test that hangs.
    if (!uiConnection_) {
      EXPECT_TRUE(ui_->Accept(5000, &uiConnection_).ok());
    }
    std::string bytes;
    EXPECT_TRUE(ReadMessage(*uiConnection_, &bytes, 5000).ok());
    std::optional<ReceivedMessage> message = ReceivedMessage::Check(std::move(bytes));
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_TRUE(message);
    return *message;
  }

  // Members are built in the order declared, and the order matters: the clock comes before what
  // may read the time, dir_ before logPath_, and the engine, log and channel before the dispatcher
  // that refers to them. Destruction runs the other way round.
  Utility::ManualClock clock_{Utility::DateTime::FromUnix(1'700'000'000)};
  Utility::ScopedClock use_{clock_};
  KeptoraTest::TempFolder dir_;
  const std::string logPath_ = dir_.Child("run/KeptoraBackupServicePipe20Log");
  std::unique_ptr<Platform::LocalListener> ui_;
  std::unique_ptr<Platform::LocalConnection> uiConnection_;
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  // The peer check accepts whatever credentials it is given, so these tests do not depend on the
  // user who runs them.
  PipeMessages channel_{{logPath_, &Platform::ConnectLocal, [](const Platform::PeerCredentials&) { return true; },
                         log_, console_}};
  FakeEngine engine_;
  PipeCommandDispatch dispatch_{engine_, channel_, log_, console_};
};

TEST_F(Dispatch, StateChangesWaitForTheMainLoopInTheOrderTheyCame) {
  Receive(BuildHeaderOnly(kSuspend));
  // Only the status value changes during the call; the suspend itself is still in the queue, as
  // the check on `calls` further down shows.
  EXPECT_EQ(engine_.running, 0);
  Receive(BuildRestartBackup(false));
  EXPECT_EQ(engine_.running, 1) << "set at once, on the socket's thread";
  // The flag picks the action: false becomes ConfirmRestartBackup, true becomes RefreshBackup,
  // seen below as "restart backup" followed by "refresh".
  Receive(BuildRestartBackup(true));
  Receive(BuildHeaderOnly(kRestartEngine));
  // The request that follows carries a path and a flag but no user. The dispatcher takes the user
  // from the connection, so this has to come first for "for 1001" to appear.
  dispatch_.OnClientConnected(Platform::PeerCredentials{1001, 1001, 4242});
  Receive(BuildApplyConfiguration(L"/etc/keptora/new.cppma", true));
  Receive(BuildHeaderOnly(kRestartCrawler));
  EXPECT_TRUE(engine_.calls.empty()) << "nothing runs before the main loop";
  engine_.RunQueued();
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"suspend", "restart backup", "refresh", "restart engine",
                                                     "apply /etc/keptora/new.cppma restart for 1001", "restart crawler"}));
}

TEST_F(Dispatch, FileRequestsAreCarriedOutAtOnce) {
  dispatch_.OnClientConnected(Platform::PeerCredentials{1001, 1001, 4242});
  Receive(BuildShellVerb(L"/srv/a.txt", L"sendFile"));
  // Skipping a file and lowering an extension pass no requester on; the shell verb and the manual
  // upload do, which is why only those two entries end in a user id.
  Receive(BuildPathRequest(kSkipFile, L"/srv/b"));
  Receive(BuildPathRequest(kLowerExtension, L".JPG"));
  Receive(BuildPathRequest(kManualUpload, L"/srv/c"));
  // The files to send go with who asked: the engine sends only what that
  // user could read.
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"sendFile /srv/a.txt for 1001", "skip /srv/b", "lower .JPG",
                                                     "upload /srv/c for 1001"}));
}

TEST_F(Dispatch, RepliesGoAtOnceAndStatusWithTheNextBatch) {
  Receive(BuildFileInfoRequest(L"/srv/known", 31));
  ReceivedMessage info = Next();
  EXPECT_EQ(info.type(), kFileInfoResponse);
  // The reply repeats the id of the request, which lets a client match the two when several are
  // under way.
  EXPECT_EQ(info.requestId(), 31);
  EXPECT_EQ(ReadFileInfoResponse(info).size, 77);

  // The fake engine knows only cycle 0. Asking for cycle 5 still brings an answer, the short form
  // with the request's id, so the client is not left waiting.
  Receive(BuildBackupCycleRequest(5, 32));
  ReceivedMessage missing = Next();
  EXPECT_EQ(missing.size(), 24u);
  EXPECT_EQ(missing.requestId(), 32);
  Receive(BuildBackupCycleRequest(0, 33));
  // All six bytes must return: a reader that stopped at the first zero byte would give just "<".
  EXPECT_EQ(ReadBackupCycleResponse(Next()), std::string("<\0x\0>\0", 6));
  Receive(BuildEngineDetailsRequest(34));
  ReceivedMessage details = Next();
  EXPECT_EQ(details.requestId(), 34);
  EXPECT_EQ(ReadEngineDetails(details).dataFolder, L"/data");
  engine_.trouble.serverError = L"Connection refused";
  Receive(BuildTroubleRequest(36));
  ReceivedMessage trouble = Next();
  EXPECT_EQ(trouble.requestId(), 36);
  EXPECT_EQ(ReadTroubleReply(trouble).serverError, L"Connection refused");
  Receive(BuildSelectionRequest(L"/srv/x.tmp", 35));
  // Needed before Next(): the selection reply is written by the queued action, so without this
  // turn the read would run into its time limit.
  engine_.RunQueued();  // the rules are asked on the main loop
  ReceivedMessage selection = Next();
  EXPECT_EQ(selection.requestId(), 35);
  // The value follows directly on the 12-byte header; 4 is what the fake gives for this path.
  EXPECT_EQ(selection.I32(12), 4);

  engine_.status.cycles = 4;
  Receive(BuildStatusRequest(1));
  Receive(BuildHeaderOnly(kActiveStateQuery));
  // Status and active-state answers collect in the channel until it is flushed and then leave as
  // one message, in the order the requests came.
  channel_.Flush();
  ReceivedMessage batch = Next();
  const std::optional<std::vector<std::string>> queued = SplitBatch(batch);
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 2u);
  // A batch entry is a complete message with its own header, so it goes through the same check as
  // one received alone.
  EXPECT_EQ(ReadStatusReply(*ReceivedMessage::Check((*queued)[0])).cycles, 4);
  // The fake engine is active, and that state is told by the message type alone, with no further
  // field.
  EXPECT_EQ((*queued)[1], BuildHeaderOnly(kBackupActivated));
}

TEST_F(Dispatch, AClosingUserInterfaceStopsOnlyAConsoleEngine) {
  engine_.service = true;
  // Status requests with the value 1 elsewhere in these tests are ordinary polls; the value 2
  // tells the engine that the user interface is closing.
  Receive(BuildStatusRequest(2));
  EXPECT_TRUE(engine_.calls.empty());
  engine_.service = false;
  Receive(BuildStatusRequest(2));
  // No queue turn was run, so the stop was asked for directly while the message was handled.
  EXPECT_EQ(engine_.calls, std::vector<std::string>{"stop program"});
  EXPECT_NE(console_.str().find("Received notification of client shutting down"), std::string::npos);
  EXPECT_NE(console_.str().find("Received command to shutdown program"), std::string::npos);
}

TEST_F(Dispatch, TheLogModeAndEveryContactAreKept) {
  // Moves the time away from the fixture's starting point. LastContact can then equal Now() only
  // if the message itself set it.
  clock_.AdvanceSeconds(40);
  Receive(BuildSetLogMode(1));
  EXPECT_EQ(dispatch_.LogMode(), 1);
  EXPECT_EQ(dispatch_.LastContact(), Utility::DateTime::Now());
  EXPECT_NE(console_.str().find("Setting log mode to: 1\n"), std::string::npos);
  EXPECT_TRUE(channel_.enabled());
  Receive(BuildHeaderOnly(kBackupActivated));  // an engine-bound type no request uses: ignored
  EXPECT_TRUE(engine_.calls.empty());
}

// The watchdog counts from the last message of any type.
TEST_F(Dispatch, ThirtySecondsOfSilenceCloseTheEngineWhenTheSettingAsks) {
  bool closeWhenUICloses = true;
  int closes = 0;
  // The setting is passed as a function over a local variable, so changing the variable further
  // down takes effect at the next Notify without a new watchdog.
  IPCHandler watchdog(dispatch_, [&closeWhenUICloses] { return closeWhenUICloses; }, [&closes] { ++closes; });
  Receive(BuildHeaderOnly(kActiveStateQuery));
  clock_.AdvanceSeconds(30);
  watchdog.Notify();
  EXPECT_EQ(closes, 0) << "30 seconds exactly are not too long";
  Receive(BuildStatusRequest(1));  // contact again
  clock_.AdvanceSeconds(30);
  // 60 seconds have passed since the first contact but only 30 since the second. Counting from the
  // first would close the engine here.
  watchdog.Notify();
  EXPECT_EQ(closes, 0);
  // Now 31 seconds after the last contact, the first moment beyond the limit in this test.
  clock_.AdvanceSeconds(1);
  watchdog.Notify();
  watchdog.Notify();
  EXPECT_EQ(closes, 2) << "asked again on every silent tick";
  closeWhenUICloses = false;
  // An hour of silence would be far past the limit, so the unchanged count can come only from the
  // setting.
  clock_.AdvanceSeconds(3600);
  watchdog.Notify();
  EXPECT_EQ(closes, 2) << "without the setting the engine runs on";
}

}  // namespace
