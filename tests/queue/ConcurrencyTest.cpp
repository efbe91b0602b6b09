#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/TimerScheduler.h"
#include "tests/queue/RealQueue.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// The crawler, the status-watch timer and the commands of the console and
// the user interface meet in the queue manager on their own threads. Under
// ThreadSanitizer any unguarded meeting fails this test; elsewhere it shows
// that restarts, suspends and lowered extensions in the middle of a crawl
// neither hang nor lose files. Bounded: a fixed number of rounds.
TEST(QueueConcurrency, CrawlerTimerAndCommandsMeetSafely) {
  KeptoraTest::TempFolder dir;
  for (int folder = 0; folder < 20; ++folder) {
    std::filesystem::create_directories(dir.Child("data/d" + std::to_string(folder)));
    for (int i = 0; i < 25; ++i) {
      dir.WriteFile("data/d" + std::to_string(folder) + "/f" + std::to_string(i) + (i % 2 ? ".txt" : ".doc"), "x");
    }
  }
  Ostrel::Threading::ThreadTimerScheduler timers;
  KeptoraTest::RealQueue queue(dir, timers);
  Model::BackupQueueManager& manager = queue.manager;

  std::atomic<bool> done{false};
  std::thread commands([&] {
    // The user interface's single-file requests arrive at any time.
    while (!done) {
      manager.LowerExtension(L".txt");
      manager.RetryFailed();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 15; ++round) {
    manager.crawler()->RequestRestart();
    manager.crawler()->StartCrawler();  // restarts a crawl in progress
    std::this_thread::yield();
    if (round % 3 == 2) {
      // Suspend and resume: the crawler stops, the exclusions are rebuilt.
      manager.crawler()->StopCrawler();
      ASSERT_TRUE(manager.crawler()->WaitForThread());
      queue.RebuildExclusions();
    }
  }
  manager.crawler()->RequestRestart();
  manager.crawler()->StartCrawler();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((manager.pending()->tree.Count() < 500 || manager.crawler()->IsCrawling()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  commands.join();
  manager.Stop();
  ASSERT_TRUE(manager.crawler()->WaitForThread());
  EXPECT_EQ(manager.pending()->tree.Count(), 500) << "every file queued once";
}

}  // namespace
