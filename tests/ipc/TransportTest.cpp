// Whole messages over real local sockets, and who may connect.
#include "ipc/MessageTransport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/PipeMessageCodec.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative::Ipc;

// A message of exactly `length` bytes.
std::string OfLength(size_t length) { return BuildBackupCycleResponse(std::string(length - 16, 'a'), 1); }

class Transport : public testing::Test {
 protected:
  Transport() {
    EXPECT_TRUE(Platform::PrepareSocketFolder(folder_, false).ok());
    EXPECT_TRUE(Platform::ListenLocal(path_, false, &listener_).ok());
  }

  std::unique_ptr<Platform::LocalConnection> Accepted() {
    std::unique_ptr<Platform::LocalConnection> connection;
    EXPECT_TRUE(listener_->Accept(5000, &connection).ok());
    return connection;
  }

  KeptoraTest::TempFolder dir_;
  const std::string folder_ = dir_.Child("run");
  const std::string path_ = folder_ + "/KeptoraBackupServicePipe20";
  std::unique_ptr<Platform::LocalListener> listener_;
};

TEST_F(Transport, MessagesOnOneConnectionArriveWholeAndInOrder) {
  std::unique_ptr<Platform::LocalConnection> client;
  ASSERT_TRUE(Platform::ConnectLocal(path_, &client).ok());
  const std::vector<std::string> sent = {BuildStatusRequest(1), OfLength(10000), OfLength(10001),
                                         BuildHeaderOnly(kSuspend)};
  // About 20 KB: within the socket's buffer, so written before the reading.
  for (const std::string& message : sent) ASSERT_TRUE(WriteMessage(*client, message).ok());
  std::unique_ptr<Platform::LocalConnection> server = Accepted();
  ASSERT_NE(server, nullptr);
  for (const std::string& expected : sent) {
    std::string message;
    ASSERT_TRUE(ReadMessage(*server, &message, 5000).ok());
    EXPECT_EQ(message, expected);
  }
  client.reset();
  std::string none;
  EXPECT_EQ(ReadMessage(*server, &none, 5000).kind(), Platform::ErrorKind::NotFound) << "closed between messages";
  EXPECT_EQ(server->Peer().uid, Platform::ProcessUserId());
}

// A length field is trusted only within the bounds of a message.
TEST_F(Transport, ALengthOutsideTheBoundsIsRefusedBeforeAnythingIsRead) {
  for (uint32_t length : {uint32_t{kLargestMessageBytes + 1}, uint32_t{0xFFFFFFFF}, uint32_t{11}}) {
    SCOPED_TRACE(length);
    std::unique_ptr<Platform::LocalConnection> client;
    ASSERT_TRUE(Platform::ConnectLocal(path_, &client).ok());
    const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    ASSERT_TRUE(client->WriteAll(header, sizeof header).ok());
    std::unique_ptr<Platform::LocalConnection> server = Accepted();
    std::string message;
    EXPECT_EQ(ReadMessage(*server, &message, 5000).kind(), Platform::ErrorKind::InvalidArgument);
    EXPECT_LE(message.capacity(), 64u) << "nothing was allocated for it";
  }
}

TEST_F(Transport, NobodyListeningIsToldAtOnce) {
  listener_.reset();
  std::unique_ptr<Platform::LocalConnection> client;
  EXPECT_EQ(Platform::ConnectLocal(path_, &client).kind(), Platform::ErrorKind::NotFound);
}

TEST_F(Transport, TheSocketFolderIsTheUsersAloneAndNothingElseIsReplaced) {
  struct stat info;
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::filesystem::create_directories(dir_.Child("open"));
  chmod(dir_.Child("open").c_str(), 0777);
  EXPECT_EQ(Platform::PrepareSocketFolder(dir_.Child("open"), false).kind(), Platform::ErrorKind::AccessDenied);
  std::filesystem::create_symlink(folder_, dir_.Child("link"));
  EXPECT_EQ(Platform::PrepareSocketFolder(dir_.Child("link"), false).kind(), Platform::ErrorKind::AccessDenied);
  EXPECT_TRUE(Platform::PrepareSocketFolder(folder_, false).ok()) << "its own folder again";

  // Shared with the group: members may add a socket (the user interface's)
  // that gets the folder's group, and may remove none but their own; a
  // folder made without those bits gets them.
  for (const bool existing : {false, true}) {
    const std::string shared = dir_.Child(existing ? "shared-existing" : "shared");
    if (existing) std::filesystem::create_directories(shared);
    if (existing) chmod(shared.c_str(), 0750);
    ASSERT_TRUE(Platform::PrepareSocketFolder(shared, true).ok()) << shared;
    ASSERT_EQ(stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(S_ISGID | S_ISVTX | 0770)) << shared;
  }

  dir_.WriteFile("run/planted", "not a socket");
  std::unique_ptr<Platform::LocalListener> other;
  EXPECT_EQ(Platform::ListenLocal(folder_ + "/planted", false, &other).kind(), Platform::ErrorKind::AlreadyExists);
  EXPECT_EQ(dir_.ReadFile("run/planted"), "not a socket");
}

// The listening end writes too (the log socket's server passes messages on
// to its viewers): a peer that stops reading holds it back 5 seconds at most.
TEST_F(Transport, AWriteToAnAcceptedPeerThatStopsReadingGivesUp) {
  std::unique_ptr<Platform::LocalConnection> client;
  ASSERT_TRUE(Platform::ConnectLocal(path_, &client).ok());
  std::unique_ptr<Platform::LocalConnection> server = Accepted();
  ASSERT_NE(server, nullptr);
  const std::string message = OfLength(1 << 20);
  Platform::Status wrote;
  // The socket's buffers take a few messages; the first that does not fit
  // waits for the reader, which never comes.
  for (int i = 0; i < 64 && wrote.ok(); ++i) wrote = WriteMessage(*server, message);
  EXPECT_FALSE(wrote.ok());
}

// A listener that accepts nobody (a stopped user interface) holds a connect
// 5 seconds at most, once its queue of connections is full.
TEST_F(Transport, AConnectToAListenerThatAcceptsNobodyGivesUp) {
  std::vector<std::unique_ptr<Platform::LocalConnection>> waiting;
  auto connecting = std::async(std::launch::async, [this, &waiting] {
    for (int i = 0; i < 1000; ++i) {
      std::unique_ptr<Platform::LocalConnection> client;
      const Platform::Status status = Platform::ConnectLocal(path_, &client);
      if (!status.ok()) return status;
      waiting.push_back(std::move(client));
    }
    return Platform::Status::Ok();
  });
  if (connecting.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    listener_.reset();  // ends the connect that waits, so that the test ends
    FAIL() << "a connect waited for a listener that accepts nobody";
  }
  EXPECT_EQ(connecting.get().kind(), Platform::ErrorKind::Busy);
  EXPECT_FALSE(waiting.empty()) << "connections were queued until the queue was full";
}

// A socket somebody listens on keeps its owner; one left behind by a process
// that ended is taken over.
TEST_F(Transport, OnlyASocketNobodyListensOnIsTakenOver) {
  std::unique_ptr<Platform::LocalListener> second;
  EXPECT_EQ(Platform::ListenLocal(path_, false, &second).kind(), Platform::ErrorKind::AlreadyExists);
  std::unique_ptr<Platform::LocalConnection> client;
  ASSERT_TRUE(Platform::ConnectLocal(path_, &client).ok());
  ASSERT_TRUE(WriteMessage(*client, OfLength(16)).ok());
  // The look at the live socket connected and left at once; the client
  // comes after it.
  std::string bytes;
  std::unique_ptr<Platform::LocalConnection> look = Accepted();
  ASSERT_NE(look, nullptr);
  EXPECT_FALSE(ReadMessage(*look, &bytes, 5000).ok());
  std::unique_ptr<Platform::LocalConnection> server = Accepted();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(ReadMessage(*server, &bytes, 5000).ok()) << "the first listener still serves";

  const std::string left = folder_ + "/left-behind";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", left.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  EXPECT_TRUE(Platform::ListenLocal(left, false, &second).ok());
  ASSERT_TRUE(Platform::ConnectLocal(left, &client).ok());
}

// A listener being set up (bound, not yet listening) answers nobody, like
// one left behind; a second process setting up the same name waits for the
// first to finish and then finds it live, instead of taking the name over.
TEST_F(Transport, AListenerBeingSetUpIsNotTakenOver) {
  const std::string path = folder_ + "/setting-up";
  // This test plays the first process, midway: it holds the setup's lock
  // and has bound its socket but not listened yet.
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int first = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Second {
    std::atomic<bool> done{false};
    Platform::Status status;
    std::unique_ptr<Platform::LocalListener> listener;
  };
  auto second = std::make_shared<Second>();
  std::thread setup([second, path] {
    second->status = Platform::ListenLocal(path, false, &second->listener);
    second->done = true;
  });
  // The second setup waits for the lock (up to a second) before it looks:
  // one that went ahead at once has already decided.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second->done) << "the second setup went ahead while the first was midway";
  EXPECT_EQ(listen(first, 4), 0);
  flock(lock, LOCK_UN);
  setup.join();
  close(lock);

  EXPECT_EQ(second->status.kind(), Platform::ErrorKind::AlreadyExists) << second->status.message();
  std::unique_ptr<Platform::LocalConnection> client;
  ASSERT_TRUE(Platform::ConnectLocal(path, &client).ok());
  pollfd ready{first, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 5000), 1) << "the name still reaches the first listener";
  close(first);
}

// Whoever may open a setup's lock file (a member of a shared folder's
// group) and keeps it locked delays a setup by a second, and no more: the
// thread that serves the socket is never stalled by it.
TEST_F(Transport, ALockHeldOnIsNotWaitedForForever) {
  const std::string path = folder_ + "/held";
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  std::unique_ptr<Platform::LocalListener> listener;
  EXPECT_TRUE(Platform::ListenLocal(path, false, &listener).ok());
  std::unique_ptr<Platform::LocalConnection> client;
  EXPECT_TRUE(Platform::ConnectLocal(path, &client).ok());
  close(lock);
}

TEST(PeerPolicy, AdmitsRootTheEnginesUserAndItsGroupOnly) {
  const PeerPolicy policy(1000, 500, [](uint32_t uid, uint32_t gid) { return uid == 1002 && gid == 500; });
  struct Case {
    uint32_t uid, gid;
    bool admitted;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1000, 1000, true}, Case{1001, 500, true}, Case{1002, 1002, true},
                        Case{1003, 1003, false}, Case{0xFFFFFFFF, 0xFFFFFFFF, false}}) {
    EXPECT_EQ(policy.Admits(Platform::PeerCredentials{c.uid, c.gid, 1}), c.admitted) << c.uid;
  }
}

}  // namespace
