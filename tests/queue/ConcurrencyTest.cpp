#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "foundation/TextConversion.h"
#include "foundation/TimerScheduler.h"
#include "queue/BackupQueueManager.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Ostrel::Text::Utf8ToWide;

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
  Configuration configuration(Platform::SystemEnvironment::Default());
  configuration.FoldersToBackup = {Utf8ToWide(dir.Child("data"))};
  StartupOptions options;
  options.veryFast = 1;
  SelectionRules selection(configuration, PathRules::Native(), Platform::FileSystem::Default(),
                           [](const std::wstring&) { return false; });
  std::ostringstream console;
  DiagnosticLog log(console, Platform::FileSystem::Default(), std::locale::classic());
  ResultsNotificationHub results;
  EngineNotificationCenter engine;
  Ostrel::Threading::ThreadTimerScheduler timers;
  Model::SingleCycleStandIn cycle;
  Model::ControllerRelay controller;
  Model::NoStateFiles stateStore;
  Model::NoRates rates;
  Model::BackupQueueManager manager(Model::BackupQueueManager::Environment{
      configuration, options, selection, Platform::FileSystem::Default(), log, results, engine, timers, cycle,
      controller, stateStore, rates,
      CrawlJob::Environment{configuration, options, Platform::FileSystem::Default(), console, log,
                            PathRules::Native()},
      [](const std::wstring& key) { return key; }});
  KeptoraTest::ScopedDataFolder dataFolder(dir.WideChild("engine"));
  manager.Start(false);
  // The test's folder lies in the temporary folder, which the engine never
  // backs up; these exclusions are the engine's own but for that.
  auto rebuildExclusions = [&] {
    selection.BuildSystemExclusions({dir.WideChild("engine"), L"/nonexistent-temp", L""}, {});
  };
  rebuildExclusions();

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
      rebuildExclusions();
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
