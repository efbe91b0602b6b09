// The log socket's channel against a stand-in user interface on a real
// socket: batches, replies at once, an absent or restarted user interface,
// and a peer the engine does not talk to.
#include "ipc/PipeMessages.h"

#include <gtest/gtest.h>

#include <sstream>

#include <atomic>
#include <cmath>

#include <unistd.h>

#include "ipc/PipeMessageCodec.h"
#include "ipc/PipeResultLog.h"
#include "upload/ResultCodeText.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative::Ipc;

// Each test gets a fresh temporary folder, and the test process plays both ends. Appear() starts
// listening, a PipeMessages connects when it sends, Accept() takes that connection and Next()
// reads one message from it. Connections and small messages wait in the socket's buffers, so a
// test can send first and accept afterwards on a single thread.
class Channel : public testing::Test {
 protected:
  // The folder has to exist before Appear() can put a socket in it. Nothing listens yet, so a test
  // starts with the user interface absent.
  Channel() {
    EXPECT_TRUE(Platform::PrepareSocketFolder(folder_, false).ok());
    log_.SetFile(dir_.WideChild("log.txt"), L"log", false);
    log_.Configure(true, true);
  }

  // The user interface appears: it serves the log socket.
  void Appear() { ASSERT_TRUE(Platform::ListenLocal(path_, false, &ui_).ok()); }
  // The wait is bounded, so a channel that never connects fails the test instead of hanging it.
  // EXPECT_ is needed because ASSERT_ only works in functions returning void.
  std::unique_ptr<Platform::LocalConnection> Accept() {
    std::unique_ptr<Platform::LocalConnection> connection;
    EXPECT_TRUE(ui_->Accept(5000, &connection).ok());
    return connection;
  }
  static std::string Next(Platform::LocalConnection& connection) {
    std::string message;
    EXPECT_TRUE(ReadMessage(connection, &message, 5000).ok());
    return message;
  }
  // The lambda captures the flag and the policy by value because it is called after this
  // function's locals are gone. With `admitted` false it refuses even this process, which the
  // policy would admit.
  PipeMessages::Environment Environment(bool admitted = true) {
    const PeerPolicy policy = PeerPolicy::OfThisProcess();
    return {path_, &Platform::ConnectLocal,
            [admitted, policy](const Platform::PeerCredentials& peer) { return admitted && policy.Admits(peer); },
            log_, console_};
  }

  // Members are built in this order: the folder's name comes from dir_, the socket's path from
  // folder_, and log_ is given console_. Destruction runs backwards, so the listener goes first
  // and the temporary folder last.
  KeptoraTest::TempFolder dir_;
  const std::string folder_ = dir_.Child("run");
  const std::string path_ = folder_ + "/KeptoraBackupServicePipe20Log";
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  // Null until Appear() is called.
  std::unique_ptr<Platform::LocalListener> ui_;
};

TEST_F(Channel, NotificationsGoAsOneBatchAndRepliesAtOnce) {
  Appear();
  PipeMessages channel(Environment());
  const std::vector<std::string> notes = {BuildString(L"a"), BuildProgress(L"/f", 0.5f),
                                          BuildHeaderOnly(kActiveStateChanged)};
  // With false, a notification is only queued, and true still comes back.
  for (const std::string& note : notes) EXPECT_TRUE(channel.Send(note, false));
  const std::string reply = BuildFileInfoResponse({}, 4);
  EXPECT_TRUE(channel.Send(reply, true));
  std::unique_ptr<Platform::LocalConnection> ui = Accept();
  // The reply was sent last but is read first, so an immediate send overtakes the queue and does
  // not flush it.
  EXPECT_EQ(Next(*ui), reply) << "the reply went before the queued notifications";
  channel.Flush();
  const std::optional<ReceivedMessage> batch = ReceivedMessage::Check(Next(*ui));
  ASSERT_TRUE(batch);
  // Splitting the batch must give back the three messages byte for byte, in the order they were
  // sent.
  EXPECT_EQ(SplitBatch(*batch), notes);
  channel.Flush();  // nothing queued: nothing written
  // This reply also checks the empty flush before it: had that written even an empty batch, the
  // next read would return the batch instead of the reply.
  EXPECT_TRUE(channel.Send(reply, true));
  EXPECT_EQ(Next(*ui), reply);
}

// A message for one user interface reaches the socket only when the
// process serving it is that one: the same process and user.
TEST_F(Channel, AMessageForOneUserInterfaceGoesToThatOneAlone) {
  Appear();
  PipeMessages channel(Environment());
  // The address carries a password-like field so that the log can be searched for it at the end.
  const std::string page = BuildLaunchUrl(L"https://apps.example/s/results.php", L"u=ann&p=secret&q=x", 0);
  // The listener belongs to this test's own process, so these are the credentials the channel
  // finds at the other end of the socket.
  const Platform::PeerCredentials self{static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()),
                                       static_cast<int32_t>(getpid())};
  struct Case {
    const char* who;
    Platform::PeerCredentials recipient;
  };
  // The first case differs from the real peer only in its process number and the second only in
  // its user, so a check of just one of the two would let one of them through. The third leaves
  // every field at its default.
  const Case others[] = {
      {"another process", {self.uid, self.gid, static_cast<int32_t>(getppid())}},
      {"another user's process of that number", {self.uid + 1, self.gid, self.pid}},
      {"nobody named", {}},
  };
  for (const Case& c : others) EXPECT_FALSE(channel.SendTo(page, c.recipient)) << c.who;
  EXPECT_TRUE(channel.SendTo(page, self));
  // The refused sends' connections were closed unused; the page is on the
  // one after them, and nowhere else.
  std::vector<std::string> received;
  std::unique_ptr<Platform::LocalConnection> connection;
  // The loop takes every queued connection and ends when none arrives within the short wait. A
  // connection closed unused fails its read and adds nothing, so only written messages are
  // counted.
  while (ui_->Accept(100, &connection).ok() && connection) {
    std::string message;
    if (ReadMessage(*connection, &message, 100).ok()) received.push_back(message);
    connection.reset();
  }
  ASSERT_EQ(received.size(), 1u);
  // A failing EXPECT_EQ would print both messages; this form prints only the expression.
  EXPECT_TRUE(received[0] == page);
  const std::string logged = dir_.ReadFile("log.txt");
  EXPECT_NE(logged.find("it is for process"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret"), std::string::npos) << "the message itself is never logged";
}

TEST_F(Channel, WithoutAUserInterfaceNothingIsKeptOrSaid) {
  PipeMessages channel(Environment());
  // An immediate send reports the absent user interface to its caller through its result.
  EXPECT_FALSE(channel.Send(BuildHeaderOnly(kBackupActivated), true));
  channel.Send(BuildString(L"lost"), false);
  channel.Flush();
  EXPECT_EQ(console_.str(), "") << "an absent user interface is no error";
  Appear();
  // The same channel recovers without being rebuilt. The batch read below holds "kept" alone,
  // which shows that "lost" was dropped by the earlier flush and not held for later.
  channel.Send(BuildString(L"kept"), false);
  channel.Flush();
  std::unique_ptr<Platform::LocalConnection> ui = Accept();
  const std::optional<ReceivedMessage> batch = ReceivedMessage::Check(Next(*ui));
  ASSERT_TRUE(batch);
  EXPECT_EQ(SplitBatch(*batch), (std::vector<std::string>{BuildString(L"kept")}));
}

TEST_F(Channel, AClosedConnectionIsOpenedAgainByTheNextSend) {
  Appear();
  PipeMessages channel(Environment());
  channel.Send(BuildString(L"one"), true);
  {
    // Leaving this scope closes the accepted connection while ui_ goes on listening, so a new
    // connect can succeed.
    std::unique_ptr<Platform::LocalConnection> first = Accept();
    EXPECT_EQ(Next(*first), BuildString(L"one"));
  }  // the user interface restarts
  // This message is the price of finding out that the peer has gone: it is not sent again. The
  // send after it opens a new connection, where "two" is the first message.
  channel.Send(BuildString(L"lost on the closed connection"), true);
  channel.Send(BuildString(L"two"), true);
  std::unique_ptr<Platform::LocalConnection> second = Accept();
  EXPECT_EQ(Next(*second), BuildString(L"two"));
}

TEST_F(Channel, AnUnqueuedChannelWaitsForPermissionToConnect) {
  Appear();
  PipeMessages channel(Environment());
  // Only queued sends are made here. The other tests that flush first make an immediate send or
  // call Enable().
  channel.Send(BuildString(L"early"), false);
  channel.Flush();
  EXPECT_FALSE(channel.enabled()) << "dropped: the server does not run yet";
  // A static call, so it names no channel; this one notices it at its next Flush().
  PipeMessages::PermitConnecting();
  channel.Send(BuildString(L"later"), false);
  channel.Flush();  // takes the permission
  EXPECT_TRUE(channel.enabled());
  std::unique_ptr<Platform::LocalConnection> ui = Accept();
  const std::optional<ReceivedMessage> batch = ReceivedMessage::Check(Next(*ui));
  ASSERT_TRUE(batch);
  EXPECT_EQ(SplitBatch(*batch), (std::vector<std::string>{BuildString(L"later")}));
}

TEST_F(Channel, APeerTheEngineDoesNotTalkToGetsNothing) {
  Appear();
  PipeMessages channel(Environment(false));
  EXPECT_FALSE(channel.Send(BuildString(L"/home/ana/secret.txt"), true));
  // The refusal is reported on the console, unlike an absent user interface, which leaves it
  // empty.
  EXPECT_NE(console_.str().find("Refused the user-interface socket of user"), std::string::npos);
}

// The results reach the user interface as notifications; a non-zero log
// mode keeps all but the end of a backup and active-state changes back.
TEST_F(Channel, ResultsBecomeNotificationsAndALogModeQuietensAllButTwo) {
  using namespace KeptoraNative;
  Appear();
  PipeMessages channel(Environment());
  channel.Enable();
  ResultsNotificationHub hub;
  EngineNotificationCenter engine;
  std::atomic<int32_t> mode{0};
  // Declared after the hub, the engine, the channel and the mode, so it is destroyed before
  // everything it refers to. The lambda reads `mode` afresh at each call, which lets the test
  // change it later.
  Utility::PipeResultLog log(hub, engine, channel, [&mode] { return mode.load(); });
  // Fires seven events, one for each notification; the indexes checked below follow this order.
  auto fireEach = [&] {
    Model::EventLog started;
    started.filePath = L"/home/u/a.txt";
    started.actionText = L"Transferring...";
    hub.fileResult.Fire(started);
    hub.fileEvent.Fire(std::wstring(L"/home/u/a.txt"), Model::TransferError, Model::ErrorLevelOrdinary);
    hub.message.Fire(std::wstring(L"Suspending..."));
    hub.fileMessage.Fire(std::wstring(L"/home/u/b"), std::wstring(L"Manual"));
    // Zero of zero bytes: the fraction is 0/0, which the test expects to arrive as NaN.
    hub.uploadProgress.Fire(std::wstring(L"/home/u/a.txt"), int64_t{0}, int64_t{0});
    hub.backupComplete.Fire();
    engine.activeStateChanged.Fire(OnActiveStatusChangedTag{});
  };
  // Kept outside the lambda because the channel stays connected: the first batch accepts the
  // connection and the second reads from the same one.
  std::unique_ptr<Platform::LocalConnection> ui;
  auto batch = [&] {
    channel.Flush();
    if (!ui) ui = Accept();
    std::vector<ReceivedMessage> messages;
    const std::optional<ReceivedMessage> whole = ReceivedMessage::Check(Next(*ui));
    EXPECT_TRUE(whole);
    if (!whole) return messages;
    std::optional<std::vector<std::string>> parts = SplitBatch(*whole);
    EXPECT_TRUE(parts);
    if (!parts) return messages;
    // Each part is a whole message with its own header, so it goes through Check() like one read
    // from the socket.
    for (std::string& bytes : *parts) messages.push_back(*ReceivedMessage::Check(std::move(bytes)));
    return messages;
  };

  fireEach();
  const std::vector<ReceivedMessage> all = batch();
  // The count is asserted because the lines below index into the vector.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(ReadFileNotification(all[0]),
            (FileNotification{L"/home/u/a.txt", Model::ResultCodeText(0, 0), Model::Transferring, 0}));
  EXPECT_EQ(ReadFileNotification(all[1]),
            (FileNotification{L"/home/u/a.txt", Model::ResultCodeText(Model::TransferError, 0), Model::TransferError,
                              1}));
  EXPECT_EQ(all[2].Text(12, 1000), L"Suspending...");
  EXPECT_EQ(all[3].Text(12, 1000), L"/home/u/b : Manual");
  EXPECT_EQ(all[4].type(), kProgressNotification);
  // NaN is unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(all[4].F32(2012))) << "a file of no bytes has no fraction";
  EXPECT_EQ(all[5].Text(12, 1000), L"Backup Complete");
  EXPECT_EQ(all[6].type(), kActiveStateChanged);

  mode = 1;
  fireEach();
  const std::vector<ReceivedMessage> quiet = batch();
  // The same seven events leave two messages, still in the order they were fired.
  ASSERT_EQ(quiet.size(), 2u);
  EXPECT_EQ(quiet[0].Text(12, 1000), L"Backup Complete");
  EXPECT_EQ(quiet[1].type(), kActiveStateChanged);
}

}  // namespace
