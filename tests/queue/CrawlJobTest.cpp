#include "crawler/CrawlJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/TextConversion.h"
#include "queue/BackupQueueManager.h"
#include "queue/NativeBackupQueueContainerTree.h"
#include "tests/support/SpecialFiles.h"
#include "tests/queue/RealQueue.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

// Takes every file, visits and crawls every folder under `root`; can stop
// the crawl after a number of files.
class RecordingManager : public CrawlerManager {
 public:
  explicit RecordingManager(std::wstring root) : root_(std::move(root)) {}
  void Throttle() override {}
  bool AddFile(const std::wstring& path, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    files.insert(path);
    if (stopAfter > 0 && files.size() == stopAfter) job->StopCrawler();
    return true;
  }
  bool IsFolderToVisit(const std::wstring& path) override {
    return path.starts_with(root_) || root_.starts_with(path);
  }
  bool IsFolderToCrawl(const std::wstring& path) override { return path.starts_with(root_); }

  std::mutex lock;
  std::set<std::wstring> files;
  size_t stopAfter = 0;
  CrawlJob* job = nullptr;

 private:
  std::wstring root_;
};

template <class Predicate>
bool WaitFor(Predicate done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

class CrawlFixture : public testing::Test {
 protected:
  CrawlFixture() : root_(Utf8ToWide(dir_.Child("tree"))), manager_(root_) {
    configuration_.FoldersToBackup = {root_};
    std::filesystem::create_directories(dir_.Child("tree"));
  }

  CrawlJob::Environment Environment() {
    return CrawlJob::Environment{configuration_, options_, Platform::FileSystem::Default(), console_, log_,
                                 PathRules::Native()};
  }

  KeptoraTest::TempFolder dir_;
  std::wstring root_;
  Configuration configuration_{Platform::SystemEnvironment::Default()};
  StartupOptions options_;
  std::ostringstream console_;
  DiagnosticLog log_{console_, Platform::FileSystem::Default(), std::locale::classic()};
  NativeBackupQueueContainerTree state_;
  RecordingManager manager_;
};

// A real tree with a folder link that loops, a FIFO, a link to a file, a
// name that is not UTF-8 and 10,000 ordinary files: the crawl ends, never
// walks into the link, and hands on every entry that is no folder (the
// queue decides about links and special files, and logs what it skips).
TEST_F(CrawlFixture, CrawlsARealTreeToItsEndAndHandsOnEverythingButFolders) {
  std::set<std::wstring> expected;
  for (int folder = 0; folder < 100; ++folder) {
    std::string sub = "tree/d" + std::to_string(folder / 10) + "/e" + std::to_string(folder);
    std::filesystem::create_directories(dir_.Child(sub));
    for (int i = 0; i < 100; ++i) {
      std::string name = sub + "/f" + std::to_string(i) + ".txt";
      dir_.WriteFile(name, "x");
      expected.insert(Utf8ToWide(dir_.Child(name)));
    }
  }
  dir_.WriteFile("tree/caf\xE9.txt", "latin-1 name");
  expected.insert(Utf8ToWide(dir_.Child("tree/caf\xE9.txt")));
  std::filesystem::create_directory_symlink(dir_.Child("tree"), dir_.Child("tree/d0/loop"));
  expected.insert(Utf8ToWide(dir_.Child("tree/d0/loop")));
  ASSERT_TRUE(KeptoraTest::MakeFifo(dir_.Child("tree/pipe")));
  expected.insert(Utf8ToWide(dir_.Child("tree/pipe")));
  std::filesystem::create_symlink(dir_.Child("tree/d0/e0/f0.txt"), dir_.Child("tree/link.txt"));
  expected.insert(Utf8ToWide(dir_.Child("tree/link.txt")));

  CrawlJob job(manager_, state_, Environment());
  manager_.job = &job;
  job.RequestRestart();
  job.StartCrawler();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(manager_.lock);
    return manager_.files.size() >= expected.size() && !job.IsCrawling();
  }));
  job.StopCrawler();
  job.WaitForThread();
  EXPECT_EQ(manager_.files, expected);
  EXPECT_TRUE(configuration_.backupStatistics.dateCrawlingLastStarted.IsSet());
  bool forced = false;
  EXPECT_EQ(state_.NextDirectory(&forced), L"") << "every folder was enumerated";
}

TEST_F(CrawlFixture, StopsWithinOneFileOfTheRequest) {
  std::filesystem::create_directories(dir_.Child("tree/big"));
  for (int i = 0; i < 500; ++i) dir_.WriteFile("tree/big/f" + std::to_string(i), "x");
  CrawlJob job(manager_, state_, Environment());
  manager_.job = &job;
  manager_.stopAfter = 37;
  state_.AddDirectories({root_}, false, false);
  job.StartCrawler();
  job.WaitForThread();
  EXPECT_EQ(manager_.files.size(), 37u);
}

// A crawler stuck in one file (a dead network mount) is waited for only so
// long; it still ends once the file lets it go.
TEST_F(CrawlFixture, AWaitForAStuckCrawlerIsBounded) {
  struct StuckManager : RecordingManager {
    using RecordingManager::RecordingManager;
    bool AddFile(const std::wstring&, bool) override {
      entered.Set();
      release.Wait();
      return true;
    }
    Ostrel::Threading::ResetEvent entered{Ostrel::Threading::ResetEvent::Mode::Manual};
    Ostrel::Threading::ResetEvent release{Ostrel::Threading::ResetEvent::Mode::Manual};
  } stuck(root_);
  dir_.WriteFile("tree/a.txt", "x");
  CrawlJob job(stuck, state_, Environment());
  state_.AddDirectories({root_}, false, false);
  job.StartCrawler();
  ASSERT_TRUE(stuck.entered.WaitFor(std::chrono::seconds(60)));
  job.StopCrawler();
  EXPECT_FALSE(job.WaitForThread(std::chrono::milliseconds(50)));
  stuck.release.Set();
  EXPECT_TRUE(job.WaitForThread(std::chrono::seconds(60)));
}

TEST_F(CrawlFixture, DumpLinesAndUnselectedFolders) {
  std::filesystem::create_directories(dir_.Child("tree/sub"));
  dir_.WriteFile("tree/sub/a.txt", "x");
  std::filesystem::create_directories(dir_.Child("other"));
  options_.dumpCrawler = true;
  CrawlJob job(manager_, state_, Environment());
  state_.AddDirectories({Utf8ToWide(dir_.path()), root_ + L"/sub", Utf8ToWide(dir_.Child("other"))}, false, false);
  job.StartCrawler();
  // The pass is over once the file was handed on and the crawler stopped
  // crawling; the console is read only then, when nothing writes to it.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(manager_.lock);
    return manager_.files.count(root_ + L"/sub/a.txt") == 1 && !job.IsCrawling();
  }));
  job.StopCrawler();
  job.WaitForThread();

  const std::string top = dir_.path();
  const std::string text = console_.str();
  for (const std::string& line : {
           "Dir to crawl: " + top + "\n",
           "Enumerating directories in: " + top + "/* - " + top + "\n",
           "Crawler adding directory to queue: " + top + "/tree\n",
           "Folder is not to crawl: " + top + "/* / " + top + "\n",
           "Enumerating directories in: " + top + "/tree/sub/* - " + top + "/tree/sub\n",
           "Crawler adding file to queue: " + top + "/tree/sub/a.txt\n",
           "Not to backup: " + top + "/other\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  EXPECT_EQ(state_.IsForced(Utf8ToWide(dir_.Child("other"))), false);
  bool forced = false;
  EXPECT_EQ(state_.NextDirectory(&forced), L"");
}

// The real queue manager behind the crawler: every regular file ends up
// pending once.
TEST(CrawlAndQueue, TheManagerQueuesWhatTheCrawlerFinds) {
  KeptoraTest::TempFolder dir;
  std::filesystem::create_directories(dir.Child("data/a/b"));
  for (int i = 0; i < 50; ++i) dir.WriteFile("data/a/b/f" + std::to_string(i) + ".doc", "doc");
  dir.WriteFile("data/skip.tmp", "temporary");
  ASSERT_TRUE(KeptoraTest::MakeFifo(dir.Child("data/pipe")));

  Ostrel::Threading::ManualTimerScheduler timers;
  KeptoraTest::RealQueue queue(dir, timers);
  Model::BackupQueueManager& manager = queue.manager;
  manager.crawler()->RequestRestart();
  manager.crawler()->StartCrawler();
  ASSERT_TRUE(WaitFor([&] { return manager.pending()->tree.Count() == 50 && !manager.crawler()->IsCrawling(); }));
  manager.Stop();
  manager.crawler()->WaitForThread();
  EXPECT_EQ(manager.pending()->tree.Count(), 50);
  EXPECT_EQ(manager.pending()->tree.GroupCount(0), 50) << "documents";
}

}  // namespace
