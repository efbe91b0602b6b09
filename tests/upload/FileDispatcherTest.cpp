// The upload worker over a real queue against the reference server: what
// each outcome does to the file's place in the queue and to the counts.
#include "upload/FileDispatcher.h"
#include "upload/FileDispatcherManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "tests/network/RefServer.h"
#include "tests/queue/RealQueue.h"
#include "upload/Connectivity.h"
#include "upload/FileChecksum.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;

// The outcomes the worker publishes, waited for with a bound.
class Outcomes : public ResultsNotificationHub::FileEventObserver,
                 public ResultsNotificationHub::FileResultObserver,
                 public EngineNotificationCenter::UploadProgressObserver {
 public:
  // A file's start, announced.
  void Notify(const EventLog& start) override {
    std::lock_guard<std::mutex> hold(lock_);
    starts_.push_back(start.filePath);
    changed_.notify_all();
  }
  std::vector<std::wstring> WaitForStarts(size_t count,
                                          std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, bound, [&] { return starts_.size() >= count; });
    return starts_;
  }
  void Notify(const std::wstring& path, const ResultCode& code, const ErrorLevel& level) override {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back({path, code, level});
    changed_.notify_all();
  }
  void Notify(const std::wstring&, const int64_t&, const int64_t&) override {
    std::lock_guard<std::mutex> hold(lock_);
    progressed_ = true;
    changed_.notify_all();
  }
  struct Event {
    std::wstring path;
    ResultCode code;
    ErrorLevel level;
  };
  // The first outcome with `code`.
  std::optional<Event> WaitFor(ResultCode code) {
    std::unique_lock<std::mutex> hold(lock_);
    std::optional<Event> found;
    changed_.wait_for(hold, std::chrono::seconds(60), [&] {
      for (const Event& event : events_) {
        if (event.code == code) found = event;
      }
      return found.has_value();
    });
    return found;
  }
  // Until `count` outcomes with `code` came; how many did.
  size_t WaitForCount(ResultCode code, size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    auto seen = [&] { return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
                        return e.code == code;
                      })); };
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return seen() >= count; });
    return seen();
  }
  bool WaitForProgress() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return progressed_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::wstring> starts_;
  bool progressed_ = false;
};

class FileDispatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = KeptoraTest::RefServer::FromFixture();
    if (server_.port == 0) GTEST_SKIP() << "no reference server (run through ctest)";
    server_.Serve(queue_.configuration);
    server_.Admin("POST", "/admin/config", R"({"segsize": 1048576, "delay": 10})");
    // The rules look at the backup folder as it is when they are built.
    std::filesystem::create_directories(dir_.Child("data"));
    queue_.RebuildExclusions();
    queue_.results.fileEvent.Subscribe(&outcomes_);
    queue_.results.fileResult.Subscribe(&outcomes_);
    queue_.engine.uploadProgress.Subscribe(&outcomes_);
  }
  void TearDown() override {
    if (dispatcher_) dispatcher_->Stop();
    if (server_.port != 0) server_.Admin("DELETE", "/admin/faults");
  }

  // A file of `size` random bytes (new to the server), queued.
  std::wstring Queue(const std::string& name, size_t size) {
    std::mt19937 random(std::random_device{}());
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    dir_.WriteFile("data/" + name, bytes);
    const std::wstring path = dir_.WideChild("data/" + name);
    EXPECT_TRUE(queue_.manager.AddFile(path, false));
    return path;
  }

  FileDispatcherBase::Environment WorkerEnvironment() {
    FileSender::Environment sender{queue_.configuration, queue_.options, Platform::FileSystem::Default(),
                                   queue_.log, queue_.engine, reports_,
                                   [](const std::wstring& key) { return key; }, nullptr, L"/tmp", nullptr};
    Configuration& configuration = queue_.configuration;
    return FileDispatcherBase::Environment{
        sender, queue_.manager, queue_.results,
        [&configuration](Network::MacWebClient& client) { return CheckConnectivity(client, configuration); },
        nullptr, console_};
  }

  FileDispatcher& Start() {
    dispatcher_ = std::make_unique<FileDispatcher>(WorkerEnvironment(), wake_);
    dispatcher_->Start();
    return *dispatcher_;
  }

  std::optional<FileQueueInfo> Pending(const std::wstring& path) {
    FileQueueInfo info;
    if (!queue_.manager.pending()->Get(path, &info)) return std::nullopt;
    return info;
  }
  std::optional<FileQueueInfo> Done(const std::wstring& path) {
    FileQueueInfo info;
    if (!queue_.manager.done()->Get(path, &info)) return std::nullopt;
    return info;
  }
  BackupStatistics1& Statistics() { return queue_.configuration.backupStatistics; }

  KeptoraTest::RefServer server_;
  KeptoraTest::TempFolder dir_;
  Ostrel::Threading::ManualTimerScheduler timers_;
  KeptoraTest::RealQueue queue_{dir_, timers_};
  NoSenderReports reports_;
  std::ostringstream console_;
  Outcomes outcomes_;
  Ostrel::Threading::ResetEvent wake_{Ostrel::Threading::ResetEvent::Mode::Manual};
  std::unique_ptr<FileDispatcher> dispatcher_;
};

TEST_F(FileDispatcherTest, AnUploadedFileMovesToTheDoneSetAndCounts) {
  const std::wstring path = Queue("a.txt", 3000);
  Start();
  auto uploaded = outcomes_.WaitFor(Uploaded);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->path, path);
  EXPECT_EQ(uploaded->level, ErrorLevelOrdinary);
  dispatcher_->Stop();
  EXPECT_FALSE(Pending(path));
  auto done = Done(path);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->lastResult, Uploaded);
  EXPECT_TRUE(done->HasBackupTime());
  EXPECT_EQ(int64_t{Statistics().numFilesSuccess}, 1);
  EXPECT_EQ(dispatcher_->bytesBackedUp(), 3000);
}

// Workers side by side: every file goes up once, and a stop ends every
// worker, each file in flight left queued.
TEST_F(FileDispatcherTest, WorkersSideBySideSendEachFileOnceAndAllStop) {
  const auto uploads = [this] {
    const std::string log = server_.Admin("GET", "/admin/requests");
    const std::regex upload("\"action\": \"s\"");
    return std::distance(std::sregex_iterator(log.begin(), log.end(), upload), std::sregex_iterator());
  };
  // Each upload waits at the server, so the workers' transfers overlap.
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 200, "actions": ["s"]})");
  const auto before = uploads();
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) Queue("side-" + std::to_string(i) + ".bin", 3000 + static_cast<size_t>(i));
  {
    FileDispatcherManager manager(WorkerEnvironment(), 4);
    EXPECT_EQ(manager.dispatcherCount(), 4u);
    manager.Start();
    EXPECT_EQ(outcomes_.WaitForCount(Uploaded, kFiles), static_cast<size_t>(kFiles));
    manager.Stop();
  }
  EXPECT_EQ(uploads() - before, kFiles) << "one upload per file";
  EXPECT_EQ(int64_t{Statistics().numFilesSuccess}, kFiles);
  EXPECT_EQ(queue_.manager.pending()->tree.Count(), 0);

  // Held at their duplicate checks, which change nothing at the server
  // when they are answered after the workers have gone.
  server_.Admin("DELETE", "/admin/faults");
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 3000, "actions": ["hi"]})");
  std::vector<std::wstring> held;
  for (int i = 0; i < 4; ++i) held.push_back(Queue("held-" + std::to_string(i) + ".bin", 5000));
  FileDispatcherManager manager(WorkerEnvironment(), 4);
  manager.Start();
  for (int i = 0; i < 6000 && manager.filesInFlight() < held.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(manager.filesInFlight(), held.size()) << "each worker took a file of its own";
  const auto stopping = std::chrono::steady_clock::now();
  manager.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(2500))
      << "the stop reached every worker, none waited for its server's answer";
  EXPECT_EQ(manager.filesInFlight(), 0u);
  for (const std::wstring& path : held) EXPECT_TRUE(Pending(path)) << "still queued";
  EXPECT_EQ(int64_t{Statistics().numFilesFailed}, 0);
  // The shared server answers the held checks after the hold: let it, so
  // that no request of this test lands in the next one's log.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

// A stop in the middle of a transfer (a suspension, or the engine closing)
// leaves the file queued, to be resumed, and is no failure of the file.
TEST_F(FileDispatcherTest, AStopMidTransferLeavesTheFileQueuedAndUncounted) {
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 2000, "actions": ["s"]})");
  const std::wstring path = Queue("big.bin", 3 * 1024 * 1024);
  Start();
  ASSERT_TRUE(outcomes_.WaitForProgress());
  dispatcher_->Stop();
  auto pending = Pending(path);
  ASSERT_TRUE(pending) << "still queued";
  EXPECT_EQ(pending->lastResult, Suspended);
  EXPECT_EQ(int64_t{Statistics().numFilesFailed}, 0);
  EXPECT_FALSE(Done(path));
}

TEST_F(FileDispatcherTest, ADroppedFileIsSkippedPushedDownAndNotCountedAsFailed) {
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 2000, "actions": ["s"]})");
  const std::wstring path = Queue("big.bin", 3 * 1024 * 1024);
  const float before = Pending(path)->priority;
  FileDispatcher& dispatcher = Start();
  ASSERT_TRUE(outcomes_.WaitForProgress());
  EXPECT_FALSE(dispatcher.DropFile(path + L".other"));
  EXPECT_TRUE(dispatcher.DropFile(path));
  ASSERT_TRUE(outcomes_.WaitFor(Skipped));
  dispatcher.Stop();
  auto pending = Pending(path);
  ASSERT_TRUE(pending);
  // Lowered once for the drop; the worker's next fetches, meeting a file
  // that failed moments ago, may push it down further before the stop.
  EXPECT_LE(pending->priority, before * 0.9f * 1.0001f);
  EXPECT_EQ(pending->lastResult, Skipped);
  EXPECT_EQ(int64_t{Statistics().numFilesFailed}, 0);
}

// A file taken out of the queue while it is sent (deleted, excluded) stays
// out when its attempt then fails: the failure is not written back.
TEST_F(FileDispatcherTest, AFileTakenOutDuringAFailedAttemptStaysOut) {
  server_.Admin("POST", "/admin/faults", R"({"name": "slow", "ms": 1500, "actions": ["s"]})");
  server_.Admin("POST", "/admin/faults", R"({"name": "refuse_segments"})");
  const std::wstring path = Queue("removed.bin", 3000);
  Start();
  ASSERT_TRUE(outcomes_.WaitForProgress()) << "the upload is under way, its answer held back";
  queue_.manager.RemoveEverywhere(path);
  ASSERT_TRUE(outcomes_.WaitFor(TransferError));
  dispatcher_->Stop();
  EXPECT_FALSE(Pending(path)) << "not put back by the failure";
}

// Refused three times, for the twenty-first time in a row: given up, out
// of the queue, and reported as such rather than as "will try later".
TEST_F(FileDispatcherTest, TheTwentyFirstFailureInARowGivesTheFileUp) {
  const std::wstring path = Queue("refused.txt", 500);
  FileQueueInfo entry = *Pending(path);
  entry.lastResult = TransferError;
  entry.resultStreak = 20;
  queue_.manager.pending()->Update(entry);
  server_.Admin("POST", "/admin/faults", R"({"name": "refuse_segments"})");
  Start();
  auto refused = outcomes_.WaitFor(TransferError);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, ErrorLevelPermanent);
  dispatcher_->Stop();
  EXPECT_FALSE(Pending(path));
  auto done = Done(path);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->resultStreak, 21);
  EXPECT_FALSE(done->HasBackupTime());
  EXPECT_EQ(int64_t{Statistics().numFilesFailed}, 1);
}

// An answer outside the protocol is an exception out of the sender; the
// worker records it and goes on, and the file gets through later.
TEST_F(FileDispatcherTest, AGarbageAnswerFailsTheFileAndTheWorkerGoesOn) {
  server_.Admin("POST", "/admin/faults", R"({"name": "garbage", "times": 1, "actions": ["hi"]})");
  const std::wstring path = Queue("a.txt", 100);
  Start();
  auto failed = outcomes_.WaitFor(ServerInternalError);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->path, path);
  ASSERT_TRUE(outcomes_.WaitFor(Uploaded)) << "tried again once the failure is five seconds old";
  dispatcher_->Stop();  // the result is published before the file moves
  EXPECT_TRUE(Done(path));
}

// Between two files the worker pauses for what the server asked, under the
// user's throttle, in the default mode too: files the prefetcher already
// asked about go up without a check of their own, and the pause after them
// is still the server's, not the initial two seconds.
TEST_F(FileDispatcherTest, ThePauseBetweenFilesIsTheServersDelayUnderTheThrottle) {
  struct Case {
    int32_t throttle;
    int32_t pauseMs;
  };
  const Case cases[] = {{99, 23}, {5, 11}};  // the server's delay as it is; level 5 halves it
  server_.Admin("POST", "/admin/config", R"({"delay": 23})");
  queue_.options.veryFast = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("throttle level " + std::to_string(c.throttle));
    queue_.configuration.ThrottleManual = c.throttle;
    const std::string round = std::to_string(c.throttle);
    for (int i = 0; i < 4; ++i) {
      // The head is asked about; the others were asked about by the
      // prefetcher, which the server's pace must outlive.
      const std::wstring path = Queue("paced-" + round + "-" + std::to_string(i) + ".txt", 200);
      FileQueueInfo entry = *Pending(path);
      entry.priority = static_cast<float>(1000 - 10 * i);
      if (i > 0) {
        const FileChecksumResult read = FileChecksum(path);
        entry.checksum = read.checksum;
        entry.size = read.size;
        entry.lastWriteTime = read.lastWriteTime;
        entry.flags |= FileQueueInfo::kUploadWithoutAsking;
      }
      queue_.manager.pending()->Update(entry);
    }
    std::mutex lock;
    std::vector<int32_t> pauses;
    FileDispatcherBase::Environment environment = WorkerEnvironment();
    environment.pausing = [&](int32_t ms) {
      std::lock_guard<std::mutex> hold(lock);
      pauses.push_back(ms);
    };
    FileDispatcher dispatcher(std::move(environment), wake_);
    const size_t before = outcomes_.WaitForCount(Uploaded, 0);
    dispatcher.Start();
    EXPECT_EQ(outcomes_.WaitForCount(Uploaded, before + 4), before + 4);
    dispatcher.Stop();
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_GE(pauses.size(), 3u) << "one pause after each of the first three files";
    for (int32_t pause : pauses) EXPECT_EQ(pause, c.pauseMs);
  }
}

// The prefetcher asks first about the file five places behind the head (the
// dispatcher takes the head anyway); a file the server lacks goes back
// marked to be sent without asking. Then, having seen the whole queue, it
// waits for the queue to grow instead of asking about the head.
TEST_F(FileDispatcherTest, ThePrefetcherStartsBehindTheHeadAndMarksWhatTheServerLacks) {
  std::vector<std::wstring> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(Queue("f" + std::to_string(i) + ".txt", 100));
    FileQueueInfo entry = *Pending(paths.back());
    entry.priority = static_cast<float>(60 - 10 * i);
    queue_.manager.pending()->Update(entry);
  }
  FileDispatcherPrefetcher prefetcher(WorkerEnvironment(), wake_);
  prefetcher.Start();
  const std::vector<std::wstring> starts = outcomes_.WaitForStarts(1);
  prefetcher.Stop();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts, std::vector<std::wstring>{paths[5]});
  EXPECT_TRUE(Pending(paths[5])->flags & FileQueueInfo::kUploadWithoutAsking);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Pending(paths[i])->flags & FileQueueInfo::kUploadWithoutAsking) << i;
}

// Having seen the whole queue, the prefetcher waits for it to grow; it asks
// about the new file as soon as it comes, not at its next look (every ten
// seconds in the default mode).
TEST_F(FileDispatcherTest, ThePrefetcherWakesAsSoonAsTheQueueGrows) {
  queue_.options.veryFast = 0;
  for (int i = 0; i < 3; ++i) Queue("old" + std::to_string(i) + ".txt", 100);
  FileDispatcherPrefetcher prefetcher(WorkerEnvironment(), wake_);
  prefetcher.Start();
  BackupQueueSignalled& pending = *queue_.manager.pending();
  for (int i = 0; i < 6000 && pending.GrowthWaiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(pending.GrowthWaiters(), 1) << "the prefetcher waits for the queue to grow";
  Queue("new.txt", 100);
  const std::vector<std::wstring> starts = outcomes_.WaitForStarts(1, std::chrono::seconds(8));
  prefetcher.Stop();
  EXPECT_EQ(starts.size(), 1u) << "the prefetcher asked about a file of the grown queue";
}

}  // namespace
