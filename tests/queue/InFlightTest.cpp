// Upload workers side by side over one queue: each takes the highest-
// priority file no other one has, never a file another is working on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/TextConversion.h"
#include "foundation/TimerScheduler.h"
#include "queue/InFlightFiles.h"
#include "tests/queue/RealQueue.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

class InFlight : public testing::Test {
 protected:
  InFlight() { std::filesystem::create_directories(dir.Child("data")); }

  KeptoraTest::TempFolder dir;
  Ostrel::Threading::ManualTimerScheduler timers;
  KeptoraTest::RealQueue queue{dir, timers};
  Model::BackupQueueManager& manager = queue.manager;
  Model::InFlightFiles inFlight;
  Ostrel::Threading::ResetEvent wake{Ostrel::Threading::ResetEvent::Mode::Manual};
};

TEST_F(InFlight, WorkersSideBySideTakeEachFileOnceInPriorityOrder) {
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes and kinds apart, so priorities differ.
    const std::string name = "data/f" + std::to_string(i) + (i % 3 == 0 ? ".doc" : i % 3 == 1 ? ".jpg" : ".bin");
    dir.WriteFile(name, std::string(static_cast<size_t>(1 + i * 37), 'x'));
    ASSERT_TRUE(manager.AddFile(dir.WideChild(name), false));
  }

  std::atomic<bool> giveUp{false};
  // Every worker holds a file at once before any goes on: side by side
  // for certain.
  std::latch allHoldOne(4);
  std::mutex lock;
  std::map<std::wstring, int> taken;               // guarded by lock
  std::vector<std::vector<float>> priorities(4);   // each worker's own
  std::vector<std::thread> workers;
  for (size_t worker = 0; worker < priorities.size(); ++worker) {
    workers.emplace_back([&, worker] {
      FileQueueInfo file;
      bool first = true;
      while (manager.FetchNextFile(&file, wake, &giveUp, &inFlight)) {
        if (std::exchange(first, false)) allHoldOne.arrive_and_wait();
        {
          std::lock_guard<std::mutex> hold(lock);
          ++taken[file.Path()];
        }
        priorities[worker].push_back(file.priority);
        std::this_thread::yield();  // the others take files meanwhile
        manager.CompleteFile(file, true, Utility::DateTime::Now());
        inFlight.Release(file.Path());
        if (manager.pending()->tree.Count() == 0) {
          giveUp = true;
          manager.pending()->fileAddedEvent.Set();
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(taken.size(), static_cast<size_t>(kFiles));
  for (const auto& [path, times] : taken) EXPECT_EQ(times, 1) << Ostrel::Text::WideToUtf8(path);
  EXPECT_EQ(inFlight.Count(), 0u);
  for (const std::vector<float>& own : priorities) {
    const auto rise = std::is_sorted_until(own.rbegin(), own.rend());
    EXPECT_TRUE(rise == own.rend()) << "each worker goes from the highest priority down; up to "
                                    << (rise == own.rend() ? 0.0f : *rise) << " after "
                                    << (rise == own.rend() ? 0.0f : *(rise - 1));
  }
}

// A file another worker has is passed over, not waited for; once given
// back (it failed, or the worker stopped) it is taken again.
TEST_F(InFlight, AFileInFlightIsPassedOverAndTakenOnceGivenBack) {
  dir.WriteFile("data/a.doc", "first");
  dir.WriteFile("data/b.bin", std::string(100000, 'b'));
  ASSERT_TRUE(manager.AddFile(dir.WideChild("data/a.doc"), false));
  ASSERT_TRUE(manager.AddFile(dir.WideChild("data/b.bin"), false));
  FileQueueInfo first, second, again;
  ASSERT_TRUE(manager.FetchNextFile(&first, wake, nullptr, &inFlight));
  ASSERT_TRUE(manager.FetchNextFile(&second, wake, nullptr, &inFlight));
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_GE(first.priority, second.priority);
  inFlight.Release(first.Path());
  ASSERT_TRUE(manager.FetchNextFile(&again, wake, nullptr, &inFlight));
  EXPECT_EQ(again.Path(), first.Path());
}

}  // namespace
