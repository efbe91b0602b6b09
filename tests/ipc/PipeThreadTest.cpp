// The command socket's server on a real socket.
#include "ipc/PipeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "ipc/MessageTransport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative::Ipc;

// What the server handed on, waited for without sleeping.
class Received : public PipeServerCallback {
 public:
  // Whether to throw is read before the message is seen: a test that sets
  // `throwing` once it saw a message makes only later ones throw.
  void OnMessageReceived(const ReceivedMessage& message) override {
    const bool fail = throwing;
    Add(message.bytes());
    if (fail) throw std::runtime_error("a handler's failure");
  }
  void OnReceiveError(const std::wstring&, int) override { Add("error"); }

  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return arrived_.wait_for(hold, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
  }
  std::atomic<bool> throwing{false};

  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  void Add(std::string what) {
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(std::move(what));
    arrived_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

class CommandSocket : public testing::Test {
 protected:
  void Start(bool admitted = true) {
    ASSERT_TRUE(Platform::PrepareSocketFolder(folder_, false).ok());
    log_.SetFile(dir_.WideChild("log.txt"), L"log", false);
    log_.Configure(true, true);
    server_ = std::make_unique<PipeThread>(
        PipeThread::Environment{path_, false, [admitted](const Platform::PeerCredentials&) { return admitted; }, log_},
        received_);
    ASSERT_TRUE(server_->StartThread());
  }
  std::unique_ptr<Platform::LocalConnection> Connect() {
    std::unique_ptr<Platform::LocalConnection> client;
    // The server's socket appears once its thread runs.
    for (int i = 0; i < 500 && !Platform::ConnectLocal(path_, &client).ok(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return client;
  }

  KeptoraTest::TempFolder dir_;
  const std::string folder_ = dir_.Child("run");
  const std::string path_ = folder_ + "/KeptoraBackupServicePipe20";
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  Received received_;
  std::unique_ptr<PipeThread> server_;
};

TEST_F(CommandSocket, MessagesOfOneClientAreHandedOnInOrder) {
  Start();
  std::unique_ptr<Platform::LocalConnection> client = Connect();
  ASSERT_NE(client, nullptr);
  const std::vector<std::string> sent = {BuildStatusRequest(1), BuildFileInfoRequest(L"/srv/a", 3),
                                         BuildHeaderOnly(kSuspend)};
  for (const std::string& message : sent) ASSERT_TRUE(WriteMessage(*client, message).ok());
  ASSERT_TRUE(received_.WaitFor(3));
  EXPECT_EQ(received_.Seen(), sent);

  // A client that leaves and comes back is served again.
  client = Connect();
  ASSERT_TRUE(WriteMessage(*client, BuildHeaderOnly(kRestartCrawler)).ok());
  ASSERT_TRUE(received_.WaitFor(4));
  EXPECT_EQ(received_.Seen().back(), BuildHeaderOnly(kRestartCrawler));
}

// A whole message of a type the engine does not know is skipped; one too
// short for its type is damaged, and ends that connection with a report.
TEST_F(CommandSocket, AnUnknownTypeIsSkippedAndADamagedMessageEndsTheConnection) {
  Start();
  std::unique_ptr<Platform::LocalConnection> client = Connect();
  std::string unknown = BuildHeaderOnly(kSuspend);
  unknown[4] = 42;
  ASSERT_TRUE(WriteMessage(*client, unknown).ok());
  ASSERT_TRUE(WriteMessage(*client, BuildHeaderOnly(kSuspend)).ok());
  ASSERT_TRUE(received_.WaitFor(1));
  EXPECT_EQ(received_.Seen(), std::vector<std::string>{BuildHeaderOnly(kSuspend)});

  ASSERT_GT(SmallestLength(kStatusRequest), BuildHeaderOnly(kStatusRequest).size());
  ASSERT_TRUE(WriteMessage(*client, BuildHeaderOnly(kStatusRequest)).ok());
  ASSERT_TRUE(received_.WaitFor(2));
  EXPECT_EQ(received_.Seen().back(), "error");
  std::string none;
  EXPECT_EQ(ReadMessage(*client, &none, 5000).kind(), Platform::ErrorKind::NotFound) << "closed by the server";
}

// A client that connects and says nothing, or stops in the middle of a
// message, keeps no other client waiting; one whose message throws in its
// handler loses its connection, and the socket goes on serving.
TEST_F(CommandSocket, NoClientKeepsAnotherWaiting) {
  Start();
  std::unique_ptr<Platform::LocalConnection> silent = Connect();
  std::unique_ptr<Platform::LocalConnection> halfway = Connect();
  ASSERT_NE(halfway, nullptr);
  const std::string status = BuildStatusRequest(1);
  ASSERT_TRUE(halfway->WriteAll(status.data(), status.size() / 2).ok());
  std::unique_ptr<Platform::LocalConnection> talking = Connect();
  ASSERT_TRUE(WriteMessage(*talking, BuildHeaderOnly(kSuspend)).ok());
  ASSERT_TRUE(received_.WaitFor(1)) << "served while the others hold their connections";
  EXPECT_EQ(received_.Seen().front(), BuildHeaderOnly(kSuspend));

  received_.throwing = true;
  ASSERT_TRUE(WriteMessage(*talking, BuildHeaderOnly(kRestartBackup)).ok());
  std::string none;
  EXPECT_EQ(ReadMessage(*talking, &none, 10000).kind(), Platform::ErrorKind::NotFound) << "closed by the server";
  received_.throwing = false;
  std::unique_ptr<Platform::LocalConnection> next = Connect();
  ASSERT_TRUE(WriteMessage(*next, BuildHeaderOnly(kRestartCrawler)).ok());
  ASSERT_TRUE(received_.WaitFor(3));
  EXPECT_EQ(received_.Seen().back(), BuildHeaderOnly(kRestartCrawler));
}

TEST_F(CommandSocket, APeerTheEngineDoesNotTalkToIsClosedWithoutAWord) {
  Start(false);
  std::unique_ptr<Platform::LocalConnection> client = Connect();
  ASSERT_NE(client, nullptr);
  WriteMessage(*client, BuildHeaderOnly(kSuspend));
  // Closed (reset, as what it sent was never read), and no reply.
  std::string none;
  const Platform::Status read = ReadMessage(*client, &none, 5000);
  EXPECT_TRUE(read.kind() == Platform::ErrorKind::NotFound || read.kind() == Platform::ErrorKind::IoError)
      << read.message();
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(received_.Seen().empty());
  server_.reset();  // its log line is written before the close, and read after the join
  EXPECT_NE(console_.str().find("Refused a connection to the command socket from user"), std::string::npos);
}

}  // namespace
