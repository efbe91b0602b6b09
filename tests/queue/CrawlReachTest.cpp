// What the crawl reaches on a real disk, and what it says about what it
// cannot reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation/TextConversion.h"
#include "foundation/TimerScheduler.h"
#include "tests/queue/RealQueue.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

template <class Predicate>
bool WaitFor(Predicate done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// A file below folders whose path is longer than one system call takes is
// queued like any other; the crawl does not stop at a depth.
TEST(CrawlReach, FilesDeeperThanAPathMayBeLongAreQueued) {
  KeptoraTest::TempFolder dir;
  std::filesystem::create_directories(dir.Child("data"));
  dir.WriteFile("data/top.txt", "top");
  const std::string deep = KeptoraTest::MakeDeepFolders(dir.Child("data"), 5000);
  ASSERT_FALSE(deep.empty());
  ASSERT_TRUE(KeptoraTest::WriteFileIn(deep, "bottom.txt", "bottom"));

  Ostrel::Threading::ManualTimerScheduler timers;
  KeptoraTest::RealQueue queue(dir, timers);
  Model::BackupQueueManager& manager = queue.manager;
  manager.crawler()->RequestRestart();
  manager.crawler()->StartCrawler();
  const bool crawled =
      WaitFor([&] { return manager.pending()->tree.Count() == 2 && !manager.crawler()->IsCrawling(); });
  manager.Stop();
  manager.crawler()->WaitForThread();
  ASSERT_TRUE(crawled) << queue.console.str();
  FileQueueInfo info;
  EXPECT_TRUE(manager.pending()->tree.Get(Ostrel::Text::Utf8ToWide(deep + "/bottom.txt"), &info));
  EXPECT_EQ(info.size, 6);
}

// A folder that cannot be listed (here: gone by the time the crawl comes to
// it) is named in the log instead of vanishing without a trace.
TEST(CrawlReach, AFolderThatCannotBeListedIsLogged) {
  KeptoraTest::TempFolder dir;
  std::filesystem::create_directories(dir.Child("data/kept"));
  dir.WriteFile("data/kept/file.txt", "x");
  Ostrel::Threading::ManualTimerScheduler timers;
  KeptoraTest::RealQueue queue(dir, timers);
  queue.log.SetFile(dir.WideChild("log.txt"), L"", false);
  Model::BackupQueueManager& manager = queue.manager;
  const std::wstring gone = dir.WideChild("data/gone");
  manager.pending()->tree.AddDirectories({gone, dir.WideChild("data/kept")}, false, false);
  manager.crawler()->StartCrawler();
  const bool crawled =
      WaitFor([&] { return manager.pending()->tree.Count() == 1 && !manager.crawler()->IsCrawling(); });
  manager.Stop();
  manager.crawler()->WaitForThread();
  ASSERT_TRUE(crawled);
  const std::string log = dir.ReadFile("log.txt");
  EXPECT_NE(log.find("Error while crawling " + dir.Child("data/gone") + ": "), std::string::npos) << log;
}

}  // namespace
