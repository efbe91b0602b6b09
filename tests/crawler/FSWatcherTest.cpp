// The watcher on real folders: what each change on disk is reported as.
#include "crawler/FSWatcherLinux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TextConversion.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Model::FSWatcherLinux;
using Ostrel::Text::WideToUtf8;

// What the watcher reported, in order: "changed PATH", "changed PATH
// recursive", "renamed OLD -> NEW".
class Reports : public Model::FSWatcherBase::ChangedObserver, public Model::FSWatcherBase::NameChangedObserver {
 public:
  // Called away from the test's thread, which may be blocked in WaitFor at that moment; both
  // overloads therefore go through Add and its lock.
  void Notify(const std::wstring& path, const bool& recursive) override {
    Add("changed " + WideToUtf8(path) + (recursive ? " recursive" : ""));
  }
  void Notify(void* const&, const std::wstring& oldPath, const std::wstring& newPath) override {
    Add("renamed " + WideToUtf8(oldPath) + " -> " + WideToUtf8(newPath));
  }

  // Waits until `report` has come `times` times (up to 10 seconds).
  bool WaitFor(const std::string& report, size_t times = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is checked before the first sleep, so a report that came earlier counts at
    // once. It counts over the whole history, which is never cleared: to wait for a second report
    // with the same text, ask for 2, as 1 is already met.
    return arrived_.wait_for(hold, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), report)) >= times;
    });
  }
  // Returns a copy made under the lock, so the caller can walk it while further reports arrive.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }
  // Does not wait. A missing report means something only once a later change is known to have been
  // reported, or the watcher has ended.
  bool Has(const std::string& report) {
    for (const auto& seen : Seen()) {
      if (seen == report) return true;
    }
    return false;
  }

 private:
  void Add(std::string report) {
    // The same lock covers WaitFor's check, so no report can slip in between that check and its
    // sleep and leave it waiting.
    std::lock_guard<std::mutex> hold(lock_);
    seen_.push_back(std::move(report));
    arrived_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

// The system's notifier, with events the test puts in its way (an
// overflow, a rename's halves in the other order), or loses while told to,
// or a failure of its next wait.
class InjectingNotifier final : public Platform::ChangeNotifier {
 public:
  // Owns the real notifier but holds the rest by reference. The fixture's lock, events and flags
  // must outlive it, and they keep their state when the watcher replaces a failed notifier with a
  // new one.
  InjectingNotifier(std::unique_ptr<Platform::ChangeNotifier> real, std::mutex& lock,
                    std::vector<Platform::ChangeEvent>& injected, std::atomic<bool>& losing,
                    std::atomic<int>& lost, std::atomic<bool>& failNext)
      : real_(std::move(real)), lock_(lock), injected_(injected), losing_(losing), lost_(lost), failNext_(failNext) {}
  bool CoversSubtrees() const override { return real_->CoversSubtrees(); }
  Platform::Status AddWatch(const std::string& folder, int32_t* watch) override { return real_->AddWatch(folder, watch); }
  void RemoveWatch(int32_t watch) override { real_->RemoveWatch(watch); }
  // Looks first for an injected failure, then for injected events, and only then asks the system.
  // A call already waiting in the real notifier has to return before anything injected is noticed.
  Platform::Status Wait(int timeoutMs, std::vector<Platform::ChangeEvent>* events) override {
    // exchange clears the flag as it reads it, so one wait fails and the following ones work.
    if (failNext_.exchange(false)) return Platform::Status(Platform::ErrorKind::IoError, 5, "read: injected");
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!injected_.empty()) {
        // After the swap injected_ holds whatever the caller's vector contained; clearing it keeps
        // that from being delivered as a new batch at the next wait.
        events->swap(injected_);
        injected_.clear();
        return Platform::Status::Ok();
      }
    }
    const Platform::Status waited = real_->Wait(timeoutMs, events);
    // Checked after the real wait, so the events have left the system's queue and are gone for
    // good. The count tells the test that a loss has really happened.
    if (losing_) {
      lost_ += static_cast<int>(events->size());
      events->clear();
    }
    return waited;
  }

 private:
  std::unique_ptr<Platform::ChangeNotifier> real_;
  std::mutex& lock_;
  std::vector<Platform::ChangeEvent>& injected_;
  std::atomic<bool>& losing_;
  std::atomic<int>& lost_;
  std::atomic<bool>& failNext_;
};

// A file-system notifier whose file system takes no mark, as on an overlay.
class MarksRefused final : public Platform::ChangeNotifier {
 public:
  // Claiming whole subtrees and then refusing the mark is the combination that must send the
  // watcher back to one watch per folder.
  bool CoversSubtrees() const override { return true; }
  Platform::Status AddWatch(const std::string& folder, int32_t*) override {
    return Platform::Status(Platform::ErrorKind::InvalidArgument, 0, "fanotify_mark " + folder + ": no handles");
  }
  void RemoveWatch(int32_t) override {}
  Platform::Status Wait(int, std::vector<Platform::ChangeEvent>*) override { return Platform::Status::Ok(); }
};

// Each case runs on inotify, and on fanotify where this process may use it.
class Watcher : public testing::TestWithParam<const char*> {
 protected:
  Watcher() {
    log_.SetFile(dir_.WideChild("log.txt"), L"log", false);
    log_.Configure(true, true);  // entries echo to console_
    // Made before the watcher starts, so it meets three folders to visit: tree, sub and deep.
    // "outside" lies beside tree in the same temporary folder, for moves across the border of what
    // is watched.
    std::filesystem::create_directories(dir_.Child("tree/sub/deep"));
    std::filesystem::create_directories(dir_.Child("tree/excluded"));
    std::filesystem::create_directories(dir_.Child("outside"));
  }

  // Starts watching "tree" (and `more`); every folder but "excluded" is visited.
  void Start(int64_t watchesLeft = -1, std::vector<std::wstring> more = {}) {
    if (Fanotify()) {
      std::unique_ptr<Platform::ChangeNotifier> probe;
      int32_t mark = 0;
      if (!Platform::ChangeNotifier::CreateFanotify(&probe).ok()) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN";
      if (!probe->AddWatch(dir_.Child("tree"), &mark).ok()) GTEST_SKIP() << "this file system takes no fanotify mark";
    }
    // The notifier maker is called again after a failure and wraps the new notifier around the
    // same fixture members, so injection goes on working. watchesLeft is captured by value because
    // the watcher outlives this call. With -1 the tests expect every visited folder to be watched.
    // The last entry is the user's limit, which appears in the log message about missing watches.
    FSWatcherLinux::Environment environment{
        Platform::FileSystem::Default(),
        log_,
        [](const std::wstring& folder) { return !folder.ends_with(L"/excluded"); },
        [this](std::unique_ptr<Platform::ChangeNotifier>* notifier) {
          // The maker itself succeeds here; the refusal comes later, from AddWatch.
          if (refuseMarks_) {
            *notifier = std::make_unique<MarksRefused>();
            return Platform::Status::Ok();
          }
          std::unique_ptr<Platform::ChangeNotifier> real;
          Platform::Status made = Fanotify() ? Platform::ChangeNotifier::CreateFanotify(&real)
                                             : Platform::ChangeNotifier::CreateInotify(&real);
          if (made.ok()) {
            *notifier =
                std::make_unique<InjectingNotifier>(std::move(real), injectLock_, injected_, losing_, lost_, failNext_);
          }
          return made;
        },
        [watchesLeft] { return watchesLeft; },
        [] { return int64_t{8192}; }};
    watcher_ = std::make_unique<FSWatcherLinux>(environment);
    // Both subscriptions come before Watch, so no report can arrive while nobody is listening.
    watcher_->changed.Subscribe(&reports_);
    watcher_->nameChanged.Subscribe(&reports_);
    // tree goes in front of the added folders and is therefore the first root; injected events
    // count on its watch being number 1.
    more.insert(more.begin(), dir_.WideChild("tree"));
    watcher_->Watch(more);
    // A change made before a folder has its watch could go unreported, so the tests get control
    // once the watcher is armed.
    ASSERT_TRUE(watcher_->WaitUntilArmed(std::chrono::seconds(10)));
  }

  static bool Fanotify() { return std::string(GetParam()) == "fanotify"; }
  // Folders a watcher of "tree" holds watches for: each visited one, or
  // with fanotify just the root's file system.
  static int64_t Watches(int64_t folders) { return Fanotify() ? 1 : folders; }
  std::string Path(const std::string& name) const { return dir_.Child(name); }
  void Write(const std::string& name, const std::string& text = "x") const {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // when Write returns. An existing file is replaced.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Log() const { return console_.str(); }
  // Once a change written in the tree after it is reported, nothing named
  // `name` has been.
  void ExpectNoReportOf(const std::string& name) {
    // Relies on reports coming in the order of the changes: when the marker has arrived, a report
    // of the earlier change would have too. Use it once per test, as a second wait would be met by
    // the first marker's report. The name is searched for anywhere in a report, so both sides of a
    // rename are covered.
    Write("tree/marker");
    ASSERT_TRUE(reports_.WaitFor("changed " + Path("tree/marker")));
    for (const auto& report : reports_.Seen()) EXPECT_EQ(report.find(name), std::string::npos) << report;
  }

  KeptoraTest::TempFolder dir_;
  // Has to be declared before log_, which is built on it.
  std::ostringstream console_;
  DiagnosticLog log_{console_};
  void Inject(std::vector<Platform::ChangeEvent> events) {
    std::lock_guard<std::mutex> hold(injectLock_);
    // Replaces a batch that has not been taken yet, so wait for the effect of one before injecting
    // the next.
    injected_ = std::move(events);
  }

  // Read by the notifier maker, so set it before Start.
  bool refuseMarks_ = false;
  std::atomic<bool> losing_{false};
  std::atomic<int> lost_{0};
  std::atomic<bool> failNext_{false};
  std::mutex injectLock_;
  std::vector<Platform::ChangeEvent> injected_;
  Reports reports_;
  // Keep this the last member. Members are destroyed in reverse order, so the watcher ends its
  // worker while the reports, the injected events and the log it uses still exist.
  std::unique_ptr<FSWatcherLinux> watcher_;
};

TEST_P(Watcher, FilesMadeChangedAndDeletedAreReported) {
  Start();
  Write("tree/sub/deep/a.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/deep/a.txt")));
  const size_t before = reports_.Seen().size();
  std::ofstream(Path("tree/sub/deep/a.txt"), std::ios::app) << "more";
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/deep/a.txt")));
  std::filesystem::remove(Path("tree/sub/deep/a.txt"));
  // A last change in another folder marks the end: once it is reported, those made before it have
  // been handled.
  Write("tree/sub/after-delete");
  ASSERT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/after-delete")));
  EXPECT_GT(reports_.Seen().size(), before + 1) << "the change and the deletion were reported too";
  EXPECT_EQ(watcher_->WatchedFolders(), Watches(3)) << "tree, sub and deep; not the excluded folder";
}

TEST_P(Watcher, RenamesAreReportedAsOneChangeAndWatchesFollowAFolder) {
  Start();
  Write("tree/sub/a.txt");
  std::filesystem::rename(Path("tree/sub/a.txt"), Path("tree/sub/b.txt"));
  EXPECT_TRUE(reports_.WaitFor("renamed " + Path("tree/sub/a.txt") + " -> " + Path("tree/sub/b.txt")));
  // An inotify watch belongs to the folder itself and not to its name, so the watches on sub and
  // deep survive the rename. The paths kept for them have to be rewritten, for deep as well,
  // though the event names just sub.
  std::filesystem::rename(Path("tree/sub"), Path("tree/moved"));
  EXPECT_TRUE(reports_.WaitFor("renamed " + Path("tree/sub") + " -> " + Path("tree/moved")));
  Write("tree/moved/deep/c.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/moved/deep/c.txt")))
      << "a change below the renamed folder has its new path";
  Write("tree/moved/d.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/moved/d.txt"))) << "the renamed folder itself stays watched";
  // Still three folders: the rename neither added a watch nor left a stale one behind.
  EXPECT_EQ(watcher_->WatchedFolders(), Watches(3));
}

TEST_P(Watcher, TheHalvesOfARenameMeetInEitherOrder) {
  if (Fanotify()) GTEST_SKIP() << "the events are injected for inotify's first watch";
  Start();
  // The root's watch is the instance's first: number 1.
  using Platform::ChangeEvent;
  // 77 and 78 are the numbers that pair the halves of a rename. The two events with 77 become one
  // rename although the new name comes first; 78 finds no partner in the batch and becomes a plain
  // change.
  Inject({ChangeEvent{1, ChangeEvent::MovedTo, 77, "new.txt", ""}, ChangeEvent{1, ChangeEvent::MovedFrom, 77, "old.txt", ""},
          ChangeEvent{1, ChangeEvent::MovedTo, 78, "came-in.txt", ""}});
  EXPECT_TRUE(reports_.WaitFor("renamed " + Path("tree/old.txt") + " -> " + Path("tree/new.txt")));
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/came-in.txt"))) << "a new name alone moved in";
}

TEST_P(Watcher, AFolderMadeWithItsContentIsWatchedAtOnce) {
  Start();
  std::filesystem::create_directories(Path("tree/new/inner/most"));
  Write("tree/new/inner/most/early.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/new")));
  // Whatever was made before a watch existed is the crawl's (the folder's
  // report starts it); each folder below is watched as it is met, whether
  // the listing or its own report comes first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polled, because no report tells when the innermost folder got its watch. Three folders from
  // the start and three new ones make 6; with fanotify the target is 1 and the loop ends at once.
  while (watcher_->WatchedFolders() < Watches(6) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(watcher_->WatchedFolders(), Watches(6)) << "tree, sub, deep, new, inner, most";
  // Written after the count is reached, so on inotify this report comes from the watch on "most"
  // itself.
  Write("tree/new/inner/most/later.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/new/inner/most/later.txt")));
}

TEST_P(Watcher, MovesIntoAndOutOfTheTreeAreAdditionsAndRemovals) {
  Start();
  std::filesystem::create_directories(Path("outside/box"));
  std::filesystem::rename(Path("outside/box"), Path("tree/box"));
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/box")));
  // box was not there when the watcher started, so this report shows that it got a watch on
  // arriving.
  Write("tree/box/in.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/box/in.txt")));

  std::filesystem::rename(Path("tree/box"), Path("outside/gone"));
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/box"), 2)) << "the move in, then the move out";
  // On inotify the watch would go along with the folder, so this write would still be reported if
  // the move out had not ended it.
  Write("outside/gone/after.txt");
  ExpectNoReportOf("after.txt");
}

// The folders below a moved folder move with it, though only the moved one
// is named by the change.
TEST_P(Watcher, AFolderMovedOutTakesTheFoldersBelowItAlong) {
  Start();
  // Shows first that deep is being watched, so that the later silence is due to the move and not
  // to a watch that never existed.
  Write("tree/sub/deep/first.txt");
  ASSERT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/deep/first.txt")));
  std::filesystem::rename(Path("tree/sub"), Path("outside/sub"));
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub")));
  Write("outside/sub/deep/after.txt");
  ExpectNoReportOf("after.txt");
}

TEST_P(Watcher, AnExcludedFolderMakesNoReports) {
  Start();
  Write("tree/excluded/secret.txt");
  // Written second: when its report is there, the watcher has already passed the moment of the
  // secret file.
  Write("tree/marker");
  ASSERT_TRUE(reports_.WaitFor("changed " + Path("tree/marker")));
  EXPECT_FALSE(reports_.Has("changed " + Path("tree/excluded/secret.txt")));
}

// A folder made while changes were being lost is watched from the overflow
// on, as well as crawled.
TEST_P(Watcher, LostChangesAskForALookAtTheWholeFolder) {
  Start();
  losing_ = true;
  std::filesystem::create_directories(Path("tree/made-unseen"));
  // Up to 1000 pauses of 10 ms, ten seconds in all. The loss has to be confirmed before losing_ is
  // switched off; otherwise the creation could still be delivered normally and the overflow would
  // prove nothing.
  for (int i = 0; i < 1000 && lost_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(lost_, 0) << "the folder's creation was lost";
  losing_ = false;
  Platform::ChangeEvent lost;
  // Just the kind is filled in, as an overflow names no folder. That is why the answer is a
  // recursive report for the root.
  lost.kinds = Platform::ChangeEvent::Overflow;
  Inject({lost});
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree") + " recursive"));
  EXPECT_NE(Log().find("FolderWatcher overlapped I/O, zero bytes: " + Path("tree")), std::string::npos);
  // The watcher was never told of this folder, so the report shows that the overflow made it look
  // for folders without a watch.
  Write("tree/made-unseen/later.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/made-unseen/later.txt")));
}

// A notifier that fails takes its watches with it: the watcher makes a new
// one rather than going blind until the engine starts again, and has the
// roots looked at for what changed meanwhile.
TEST_P(Watcher, AFailedNotifierIsMadeAnewAndTheRootsLookedAt) {
  Start();
  failNext_ = true;
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree") + " recursive"));
  EXPECT_NE(Log().find("FolderWatcher overlapped I/O failed: " + Path("tree")), std::string::npos) << Log();
  // deep lies two levels down, so this shows that the new notifier was given the whole tree and
  // not merely the root.
  Write("tree/sub/deep/after.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/deep/after.txt")));
  // Three again and not six: the watches of the failed notifier are no longer counted.
  EXPECT_EQ(watcher_->WatchedFolders(), Watches(3));
}

TEST_P(Watcher, WatchesWhatTheLimitLeavesShallowFoldersFirstAndSaysSo) {
  if (Fanotify()) GTEST_SKIP() << "fanotify needs no watch per folder";
  // Three folders want a watch and two are left. tree and sub get them; deep, the lowest, goes
  // without.
  Start(2);
  EXPECT_EQ(watcher_->WatchedFolders(), 2);
  EXPECT_EQ(watcher_->UnwatchedFolders(), 1);
  EXPECT_NE(Log().find("holds 3 folders to watch, but only 2 watches are left of the user's limit of 8192"),
            std::string::npos)
      << Log();
  // The unseen file is written first, so that the report of the seen one also shows that its turn
  // has passed.
  Write("tree/sub/deep/unseen.txt");
  Write("tree/sub/seen.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/seen.txt")));
  EXPECT_FALSE(reports_.Has("changed " + Path("tree/sub/deep/unseen.txt")));

  // A watch that ends gives its place back: a folder made afterwards is watched.
  std::filesystem::remove_all(Path("tree/sub"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Removing sub brings the count from 2 down to 1. Waiting for that makes sure the place is free
  // before the next folder asks for it.
  while (watcher_->WatchedFolders() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::filesystem::create_directories(Path("tree/later"));
  ASSERT_TRUE(reports_.WaitFor("changed " + Path("tree/later")));
  Write("tree/later/seen.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/later/seen.txt")));
}

TEST_P(Watcher, AMissingFolderIsLoggedAndTheOthersWatched) {
  // Start still expects the watcher to become armed, so a root that cannot be opened must not hold
  // up the others.
  Start(-1, {dir_.WideChild("missing")});
  EXPECT_NE(Log().find("Error setting up file system watcher: Unable to open handle to directory: " + Path("missing")),
            std::string::npos);
}

TEST_P(Watcher, NothingIsReportedOnceStopped) {
  Start();
  watcher_->StopAll();
  Write("tree/late.txt");
  watcher_.reset();  // waits for the worker
  // With the worker ended the list is final, so no marker file is needed before looking.
  EXPECT_FALSE(reports_.Has("changed " + Path("tree/late.txt")));
}

TEST_P(Watcher, AFileSystemWithoutMarksIsWatchedFolderByFolder) {
  if (Fanotify()) GTEST_SKIP() << "once is enough";
  refuseMarks_ = true;
  Start();
  EXPECT_NE(Log().find("no file-system mark for " + Path("tree")), std::string::npos) << Log();
  // A plain 3, since after the refusal each visited folder holds a watch of its own.
  EXPECT_EQ(watcher_->WatchedFolders(), 3);
  Write("tree/sub/a.txt");
  EXPECT_TRUE(reports_.WaitFor("changed " + Path("tree/sub/a.txt")));
}

// Fanotify() compares against the second of these names; any other value runs on inotify.
INSTANTIATE_TEST_SUITE_P(Notifiers, Watcher, testing::Values("inotify", "fanotify"));

}  // namespace
