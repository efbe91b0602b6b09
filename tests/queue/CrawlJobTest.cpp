#include "crawler/CrawlJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "config/EngineActivity.h"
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
using Utility::DateTime;

// Takes every file, visits and crawls every folder under `root`; can stop
// the crawl after a number of files.
class RecordingManager : public CrawlerManager {
 public:
  explicit RecordingManager(std::wstring root) : root_(std::move(root)) {}
  void Throttle() override {}
  bool AddFile(const std::wstring& path, bool forced) override {
    std::lock_guard<std::mutex> hold(lock);
    files.insert(path);
    if (forced) forcedFiles.insert(path);
    if (stopAfter > 0 && files.size() == stopAfter) job->StopCrawler();
    return true;
  }
  bool IsFolderToVisit(const std::wstring& path) override {
    return path.starts_with(root_) || root_.starts_with(path);
  }
  bool IsFolderToCrawl(const std::wstring& path) override { return path.starts_with(root_); }
  bool TakesExaminedFiles() const override { return examined; }
  // Regular files come here when the crawler looks them up itself: recorded
  // with the size it found (none when it found no regular file).
  bool AddExaminedFile(const std::wstring& path, const FileIdentity& identity, bool forced) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      sizes[path] = identity.ok ? std::optional<uint64_t>(identity.size) : std::nullopt;
    }
    return AddFile(path, forced);
  }

  bool examined = false;
  std::mutex lock;
  std::map<std::wstring, std::optional<uint64_t>> sizes;
  std::set<std::wstring> files;
  std::set<std::wstring> forcedFiles;  // those handed on with the forced flag
  size_t stopAfter = 0;
  CrawlJob* job = nullptr;

 private:
  std::wstring root_;
};

// The crawler's work list, counting the times the crawler found it empty:
// each is the end of a pass, just before the crawler decides whether to
// restart or to pause.
class CountingTree : public NativeBackupQueueContainerTree {
 public:
  std::wstring NextDirectory(bool* forced) override {
    std::wstring next = NativeBackupQueueContainerTree::NextDirectory(forced);
    if (next.empty()) ++passEnds;
    return next;
  }
  std::atomic<int> passEnds{0};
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
    // The log goes to a file the test reads while the crawler writes it.
    log_.SetFile(Utf8ToWide(dir_.Child("diagnostic.log")), L"", false);
  }

  bool LogHas(const std::string& text) const {
    return dir_.ReadFile("diagnostic.log").find(text) != std::string::npos;
  }

  std::set<std::wstring> Paths(std::initializer_list<const char*> names) const {
    std::set<std::wstring> paths;
    for (const char* name : names) paths.insert(Utf8ToWide(dir_.Child(name)));
    return paths;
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
  CountingTree state_;
  RecordingManager manager_;
};

// Both ways a crawler hands files on: by name for the manager to examine,
// or looked up ahead by the crawler itself.
class CrawlBothWays : public CrawlFixture, public testing::WithParamInterface<bool> {
 protected:
  CrawlBothWays() { manager_.examined = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Handing, CrawlBothWays, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "LookedUpAhead" : "ByName";
                         });

// A real tree with a folder link that loops, a FIFO, a link to a file, a
// name that is not UTF-8 and 10,000 ordinary files: the crawl ends, never
// walks into the link, and hands on every entry that is no folder (the
// queue decides about links and special files, and logs what it skips).
// Looked up ahead, every regular file comes with its own size.
TEST_P(CrawlBothWays, CrawlsARealTreeToItsEndAndHandsOnEverythingButFolders) {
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
  if (GetParam()) {
    EXPECT_EQ(manager_.sizes.size(), 10001u) << "the regular files, not the links and the FIFO";
    for (const auto& [path, size] : manager_.sizes) {
      const uint64_t wanted = path.ends_with(L".txt") && path.find(L"caf") != std::wstring::npos ? 12 : 1;
      EXPECT_EQ(size, std::optional<uint64_t>(wanted)) << WideToUtf8(path);
    }
  }
  EXPECT_TRUE(configuration_.backupStatistics.dateCrawlingLastStarted.IsSet());
  bool forced = false;
  EXPECT_EQ(state_.NextDirectory(&forced), L"") << "every folder was enumerated";
}

TEST_P(CrawlBothWays, StopsWithinOneFileOfTheRequest) {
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

// Sets the process-wide time of the last user-interface contact and puts
// the one before back.
class UIContactGuard {
 public:
  explicit UIContactGuard(DateTime time) : saved_(LastUIContact()) { SetLastUIContact(time); }
  ~UIContactGuard() { SetLastUIContact(saved_); }
  UIContactGuard(const UIContactGuard&) = delete;
  UIContactGuard& operator=(const UIContactGuard&) = delete;

 private:
  DateTime saved_;
};

// What a pass end with an empty work list sees; times in seconds before
// now, none for a time never set.
struct RestartCase {
  const char* name;
  std::optional<int64_t> finishedAgo;   // the last finished pass
  std::optional<int64_t> uiContactAgo;  // the user interface's last contact
  bool veryFast;
  bool watcher;  // enable2FileSystemWatch
  bool requested;
  bool restarts;
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

constexpr int64_t kDay = 86400;

const RestartCase kRestartCases[] = {
    {"AllHold", std::nullopt, std::nullopt, false, true, false, true},
    {"FinishedElevenDaysAgo", 11 * kDay, 1000, false, true, false, true},
    {"FinishedNineDaysAgo", 9 * kDay, std::nullopt, false, true, false, false},
    {"UIContactJustNow", std::nullopt, 0, false, true, false, false},
    {"UIContactMinutesAgo", std::nullopt, 100, false, true, false, false},
    {"UIContactMinutesAgoVeryFast", std::nullopt, 100, true, true, false, true},
    {"WatcherOff", std::nullopt, std::nullopt, false, false, false, false},
    {"WatcherOffButRequested", std::nullopt, std::nullopt, false, false, true, true},
};

class RestartRule : public CrawlFixture, public testing::WithParamInterface<RestartCase> {};

// A restart fills the empty work list with the backup folders and crawls
// them; without one the list stays empty. A pass without work leaves the
// finished stamp as it was.
TEST_P(RestartRule, DecidesAtAPassEndOnAnEmptyWorkList) {
  const RestartCase& c = GetParam();
  dir_.WriteFile("tree/a.txt", "x");
  const DateTime now = DateTime::Now();
  auto ago = [&now](std::optional<int64_t> seconds) { return seconds ? now.AddSeconds(-*seconds) : DateTime(); };
  const DateTime finished = ago(c.finishedAgo);
  configuration_.backupStatistics.dateCrawlingLastFinished = finished;
  configuration_.enable2FileSystemWatch = c.watcher;
  options_.veryFast = c.veryFast ? 1 : 0;
  UIContactGuard contact(ago(c.uiContactAgo));

  CrawlJob job(manager_, state_, Environment());
  if (c.requested) job.RequestRestart();
  job.StartCrawler();
  // The list found empty a second time: the first pass end has been
  // decided, by a restart (logged before its pass) or by the pause.
  ASSERT_TRUE(WaitFor([&] { return state_.passEnds >= 2; }));
  const bool restarted = LogHas("---- Restarting crawler ---- ");
  EXPECT_EQ(restarted, c.restarts);
  // The restarted pass had work: its end is stamped, then logged.
  if (restarted) {
    ASSERT_TRUE(WaitFor([&] { return LogHas("Crawl pass finished"); }));
  }
  job.StopCrawler();
  ASSERT_TRUE(job.WaitForThread());

  EXPECT_EQ(manager_.files, c.restarts ? Paths({"tree/a.txt"}) : std::set<std::wstring>{});
  EXPECT_EQ(LogHas("Forcing immediate restart of crawler"), c.requested);
  const DateTime stamp = configuration_.backupStatistics.dateCrawlingLastFinished;
  if (c.restarts) {
    EXPECT_GE(stamp, now);
  } else {
    EXPECT_EQ(stamp, finished);
  }
}

INSTANTIATE_TEST_SUITE_P(PassEnd, RestartRule, testing::ValuesIn(kRestartCases),
                         [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A folder added to the work list makes the pass one with work: its end is
// stamped and logged.
TEST_F(CrawlFixture, APassWithWorkStampsItsEnd) {
  dir_.WriteFile("tree/a.txt", "x");
  const DateTime before = DateTime::Now();
  CrawlJob job(manager_, state_, Environment());
  ASSERT_TRUE(job.AddFolderToCrawl(root_, false, true));
  job.StartCrawler();
  ASSERT_TRUE(WaitFor([&] { return LogHas("Crawl pass finished"); }));
  job.StopCrawler();
  ASSERT_TRUE(job.WaitForThread());
  EXPECT_EQ(manager_.files, Paths({"tree/a.txt"}));
  const DateTime stamp = configuration_.backupStatistics.dateCrawlingLastFinished;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, DateTime::Now());
}

// A forced folder, and every folder below it, is enumerated and crawled
// although the manager would neither visit nor crawl it, and its files go
// out forced. An unforced folder beside it is skipped.
TEST_F(CrawlFixture, AForcedFolderIsCrawledWhereTheManagerSaysNo) {
  struct RefusingManager : RecordingManager {
    using RecordingManager::RecordingManager;
    bool IsFolderToVisit(const std::wstring&) override { return false; }
    bool IsFolderToCrawl(const std::wstring&) override { return false; }
  } refusing(root_);
  std::filesystem::create_directories(dir_.Child("outside/forced/sub"));
  std::filesystem::create_directories(dir_.Child("outside/plain"));
  dir_.WriteFile("outside/forced/a.txt", "x");
  dir_.WriteFile("outside/forced/sub/b.txt", "x");
  dir_.WriteFile("outside/plain/c.txt", "x");

  CrawlJob job(refusing, state_, Environment());
  state_.AddDirectory(Utf8ToWide(dir_.Child("outside/forced")), true, true);
  state_.AddDirectory(Utf8ToWide(dir_.Child("outside/plain")), false, true);
  job.StartCrawler();
  ASSERT_TRUE(WaitFor([&] { return state_.passEnds >= 1; }));
  job.StopCrawler();
  ASSERT_TRUE(job.WaitForThread());
  const std::set<std::wstring> expected = Paths({"outside/forced/a.txt", "outside/forced/sub/b.txt"});
  EXPECT_EQ(refusing.files, expected);
  EXPECT_EQ(refusing.forcedFiles, expected);
}

// What AddFolderToCrawl answers and adds; what it adds is crawled at the
// next pass.
TEST_F(CrawlFixture, AddFolderToCrawl) {
  std::filesystem::create_directories(dir_.Child("outside"));
  dir_.WriteFile("outside/o.txt", "x");
  dir_.WriteFile("tree/a.txt", "x");
  std::filesystem::create_directory_symlink(dir_.Child("tree"), dir_.Child("linked"));
  const struct {
    const char* path;
    bool forced;
    bool isFolder;  // the answer
    std::set<std::wstring> crawled;
  } cases[] = {
      {"missing", false, true, {}},  // its attributes cannot be read
      {"tree/a.txt", false, false, {}},
      {"linked", false, false, {}},  // a link to a folder is not followed
      {"outside", false, true, {}},  // the manager does not visit it
      {"outside", true, true, Paths({"outside/o.txt"})},
      {"tree", false, true, Paths({"tree/a.txt"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.forced ? " forced" : ""));
    CountingTree state;
    RecordingManager manager(root_);
    CrawlJob job(manager, state, Environment());
    EXPECT_EQ(job.AddFolderToCrawl(Utf8ToWide(dir_.Child(c.path)), c.forced, true), c.isFolder);
    if (c.crawled.empty()) {
      bool forced = false;
      EXPECT_EQ(state.NextDirectory(&forced), L"") << "nothing was added";
      continue;
    }
    job.StartCrawler();
    ASSERT_TRUE(WaitFor([&] { return state.passEnds >= 1; }));
    job.StopCrawler();
    ASSERT_TRUE(job.WaitForThread());
    EXPECT_EQ(manager.files, c.crawled);
    EXPECT_EQ(manager.forcedFiles, c.forced ? c.crawled : std::set<std::wstring>{});
  }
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
