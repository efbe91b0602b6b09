#include "queue/BackupQueueManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "crawler/Drives.h"
#include "foundation/Clock.h"
#include "foundation/TextConversion.h"
#include "tests/support/CountingObserver.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempFolder.h"

#include "tests/support/FaultInjectingFileSystem.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;
using KeptoraNative::Utility::DateTime;
using Ostrel::Text::Utf8ToWide;

// The system's present, whatever clock the engine is given.
DateTime SystemNow() {
  // The cast cuts the time down to whole seconds, so 12.7 would become 12, which is before a file
  // changed at 12.5. The added second gives 13, which is after any change already made.
  return DateTime::FromUnix(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      1);
}

// Sets a file's last-write time on the disk.
void SetWriteTime(const std::string& path, DateTime time) {
  auto sinceEpoch = std::chrono::seconds(time.ToUnixSeconds());
  auto systemTime = std::chrono::system_clock::time_point(sinceEpoch);
  // The file clock may count from another epoch than the system clock, hence the conversion.
  // Setting the time also moves the file's change time to the system's present, which the tests on
  // change times rely on.
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(systemTime));
}

// Counts or lists the calls the manager makes on its controller, and does nothing else, so that a
// test can check both that a call came and that it did not come too often.
struct RecordingController : ControllerAccess {
  void PrepareManualUpload(const std::wstring& path) override { prepared.push_back(path); }
  void PeriodicCheck() override { ++checks; }
  void SetWakeEvent() override { ++wakes; }
  void SaveSettings() override { ++settingsSaves; }
  std::vector<std::wstring> prepared;
  int settingsSaves = 0;
  int checks = 0;
  int wakes = 0;
};

// The byte rate starts at 0, which the manager treats as no rate known; the estimate test sets it
// before it expects a figure.
struct SettableRates : TransferRates {
  double BytesPerSecond() override { return bytes; }
  double FilesPerSecond() override { return 0; }
  double bytes = 0;
};

struct CountingStateStore : NoStateFiles {
  bool SaveState(BackupQueueManager&, std::wstring* failure) override {
    // Attempts are counted before the outcome is decided, so a failed save raises the number too.
    // The reason is written only on failure.
    ++saves;
    if (failing) *failure = L"No space left on device";
    return !failing;
  }
  int saves = 0;
  bool failing = false;
};

struct CycleRecorder : SingleCycleStandIn {
  void NotifyChanged() override { ++changes; }
  int changes = 0;
};

// Members are built in the order they are declared and destroyed in reverse. The manager is handed
// nearly all the others, so it must stay last: built once they exist and gone before they are. The
// clock likewise comes before the scope and the timers that take it.
class QueueManager : public testing::Test {
 protected:
  QueueManager()
      : use_(clock_),
        configuration_(Platform::SystemEnvironment::Default()),
        selection_(configuration_, PathRules::Native(), Platform::FileSystem::Default(),
                   [](const std::wstring&) { return false; }),
        log_(console_, Platform::FileSystem::Default(), std::locale::classic()),
        manager_(BackupQueueManager::Environment{
            configuration_, options_, selection_, fileSystem_, log_, results_, engine_, timers_, cycle_, controller_,
            stateStore_, rates_,
            CrawlJob::Environment{configuration_, options_, fileSystem_, console_, log_, PathRules::Native()},
            [](const std::wstring& key) { return L"text:" + key; }}) {
    // Only "data" is a backup folder. The engine's own folder and log.txt are its siblings, so
    // what the engine writes there does not become a candidate for backup.
    configuration_.FoldersToBackup = {Utf8ToWide(dir_.Child("data"))};
    std::filesystem::create_directories(dir_.Child("data"));
    log_.SetFile(dir_.WideChild("log.txt"), L"", false);
    manager_.Start(false);
    // The engine's temporary folder may hold the test's folder; these tests
    // select by their own rules.
    selection_.BuildSystemExclusions({dir_.WideChild("engine"), L"/nonexistent-temp", L""}, {});
  }

  // Writes the file anew on each call and returns its wide path. Some tests call it a second time
  // just to get the path, which resets the content to "x" and moves the file's times.
  std::wstring File(const std::string& name, const std::string& content = "x") {
    dir_.WriteFile("data/" + name, content);
    return dir_.WideChild("data/" + name);
  }

  FileQueueInfo Pending(const std::wstring& path) {
    FileQueueInfo info;
    // A helper that returns a value cannot use ASSERT, so a missing path fails the test here but
    // still returns a default record and lets the test go on.
    EXPECT_TRUE(manager_.pending()->Get(path, &info)) << Ostrel::Text::WideToUtf8(path);
    return info;
  }

  // Set to the present: the files' change times come from the system's
  // clock, and a record of a backup before a file's last change is no
  // backup of it.
  Utility::ManualClock clock_{SystemNow()};
  Utility::ScopedClock use_;
  KeptoraTest::TempFolder dir_;
  // Start() finds the data folder; it must not land in the user's home.
  KeptoraTest::ScopedDataFolder dataFolder_{dir_.WideChild("engine")};
  KeptoraTest::FaultInjectingFileSystem fileSystem_;
  Configuration configuration_;
  StartupOptions options_;
  SelectionRules selection_;
  std::ostringstream console_;
  DiagnosticLog log_;
  ResultsNotificationHub results_;
  EngineNotificationCenter engine_;
  Ostrel::Threading::ManualTimerScheduler timers_{&clock_};
  CycleRecorder cycle_;
  RecordingController controller_;
  CountingStateStore stateStore_;
  SettableRates rates_;
  BackupQueueManager manager_;
};

// A file backed up 30 seconds after its last write is up to date; one
// backed up only 5 seconds after is queued again.
TEST_F(QueueManager, UpToDateNeedsTenSecondsBetweenWriteAndBackup) {
  // This is merely the fixture's present. It matters that the backup at 30 seconds past it also
  // lies after the file's change time, which SetWriteTime leaves at the real present; otherwise
  // the change time alone would get both files queued.
  const DateTime noon = clock_.Now();
  for (int writeOffset : {0, 25}) {
    std::wstring path = File("f" + std::to_string(writeOffset) + ".txt", "abc");
    SetWriteTime(Ostrel::Text::WideToUtf8(path), noon.AddSeconds(writeOffset));
    FileQueueInfo done;
    done.path = path;
    // Matches the three bytes of "abc" in both rounds, so the size cannot be what gets the file
    // queued.
    done.size = 3;
    done.lastWriteTime = noon;
    done.lastBackupTime = noon.AddSeconds(30);
    manager_.done()->Add(done);
    // AddFile returns true for an up-to-date file as well, so only the pending queue tells whether
    // it was queued. With offset 0 the gap is 30 seconds and the file stays out; with 25 it is 5
    // seconds, under the ten required, and the file goes in.
    EXPECT_TRUE(manager_.AddFile(path, false));
    FileQueueInfo pending;
    EXPECT_EQ(manager_.pending()->Get(path, &pending), writeOffset == 25) << writeOffset;
  }
}

// A rewrite of the same size whose last-write time was put back (a restored
// older copy, `cp -p`) is no longer the version backed up: its change time
// moved. A done record that knows the version's stamp holds the file to it
// exactly; one from the state files (no stamp) to its times and the change
// time.
TEST_F(QueueManager, ARewriteWithItsTimePutBackIsNotUpToDate) {
  const DateTime hourAgo = clock_.Now().AddSeconds(-3600);
  for (bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "the record knows the version backed up" : "a record from the state files");
    const std::wstring path = File(stamped ? "stamped.txt" : "loaded.txt", "abc");
    const std::string native = Ostrel::Text::WideToUtf8(path);
    SetWriteTime(native, hourAgo);
    FileQueueInfo done;
    done.path = path;
    done.size = 3;
    done.lastWriteTime = hourAgo;
    done.lastResult = Uploaded;
    if (stamped) {
      // The stamp must be taken after SetWriteTime, because setting the write time moves the
      // change time as well; a stamp taken earlier would already be out of date.
      done.version = GetFileIdentity(path).version.Stamp();
      done.lastBackupTime = clock_.Now();
      manager_.done()->Add(done);
      ASSERT_TRUE(manager_.AddFile(path, false));
      FileQueueInfo info;
      ASSERT_FALSE(manager_.pending()->Get(path, &info)) << "unchanged: up to date";
      // Three bytes again, and the next line restores the old write time, so size and write time
      // both equal the record and only the version stamp can reveal the rewrite.
      dir_.WriteFile("data/stamped.txt", "xyz");
      SetWriteTime(native, hourAgo);
    } else {
      // Backed up a while before the file last changed.
      done.lastBackupTime = SystemNow().AddSeconds(-5);
      // The last write lies an hour back, well before this backup, so by write time the file would
      // be up to date. Its change time was moved by SetWriteTime moments ago, after the backup,
      // and that gets it queued.
      manager_.done()->Add(done);
    }
    ASSERT_TRUE(manager_.AddFile(path, false));
    FileQueueInfo info;
    EXPECT_TRUE(manager_.pending()->Get(path, &info)) << "queued again";
  }
}

TEST_F(QueueManager, NewFilesAreQueuedWithTheirPriority) {
  std::wstring path = File("note.txt", "1");
  // The size of one byte and the age of one second are fixed so that the expected priority below
  // is a constant.
  SetWriteTime(Ostrel::Text::WideToUtf8(path), clock_.Now().AddSeconds(-1));
  ASSERT_TRUE(manager_.AddFile(path, false));
  FileQueueInfo info = Pending(path);
  // The test folder usually lies under the temporary folder; such a path
  // scores no point for lying outside temporary folders.
  std::wstring lower = Ostrel::Text::ToLower(path);
  // The search covers the whole path in lower case, so a parent folder such as /tmp is enough. The
  // lost point is the difference between 1013.60 and 1012.60.
  bool temporary = lower.find(L"tmp") != std::wstring::npos || lower.find(L"temp") != std::wstring::npos ||
                   lower.find(L"cache") != std::wstring::npos;
  EXPECT_NEAR(info.priority, temporary ? 1012.60 : 1013.60, 0.01);
  EXPECT_EQ(info.size, 1);
  EXPECT_EQ(manager_.PendingBytes(), 1);

  EXPECT_FALSE(manager_.AddFile(File("x.tmp"), false)) << "not selected";
  EXPECT_FALSE(manager_.AddFile(dir_.WideChild("data/missing.txt"), false));
  ASSERT_TRUE(KeptoraTest::MakeFifo(dir_.Child("data/pipe")));
  EXPECT_FALSE(manager_.AddFile(dir_.WideChild("data/pipe"), false));
  // The pipe and the missing file are both refused with false, and the log is what tells the two
  // reasons apart. Each line must carry the full path.
  std::string log = dir_.ReadFile("log.txt");
  EXPECT_NE(log.find("Skipping special file: " + dir_.Child("data/pipe")), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to determine file type: " + dir_.Child("data/missing.txt")), std::string::npos);
}

TEST_F(QueueManager, LoweringAnExtensionTwiceGivesEightyOnePercent) {
  std::wstring doc = File("a.doc");
  SetWriteTime(Ostrel::Text::WideToUtf8(doc), clock_.Now().AddSeconds(-100));
  manager_.AddFile(doc, false);
  float before = Pending(doc).priority;
  // The two spellings must land on the same key, "doc", without dot or capitals. Each call takes
  // off a tenth, so two leave 0.9 * 0.9 = 0.81 of the priority.
  manager_.LowerExtension(L".DOC");
  manager_.LowerExtension(L"doc");
  EXPECT_EQ(configuration_.ExtensionsLowered[L"doc"], 2);
  EXPECT_NEAR(Pending(doc).priority, before * 0.81, 1e-2) << "queued files are scaled";
  // The queued record has to go first, so that AddFile works out the priority afresh from the
  // stored count instead of meeting the one already scaled. The clock stands still, so the file's
  // age adds no difference.
  manager_.RemoveEverywhere(doc);
  manager_.AddFile(doc, false);
  EXPECT_NEAR(Pending(doc).priority, before * 0.81, 1e-2) << "newly examined files too";
}

TEST_F(QueueManager, UploadNowPutsTheFileFirst) {
  std::wstring best = File("best.txt");
  SetWriteTime(Ostrel::Text::WideToUtf8(best), clock_.Now().AddSeconds(-1));
  manager_.AddFile(best, false);
  std::wstring wanted = File("old.bin", std::string(1000, 'x'));
  SetWriteTime(Ostrel::Text::WideToUtf8(wanted), clock_.Now().AddSeconds(-100000));
  // The file was never passed to AddFile: UploadNow has to queue it by itself, as well as prepare
  // the upload and wake the engine.
  manager_.UploadNow(wanted);
  EXPECT_EQ(controller_.prepared, std::vector<std::wstring>{wanted});
  EXPECT_EQ(controller_.wakes, 1);
  FileQueueInfo first;
  ASSERT_TRUE(manager_.pending()->tree.GetFirst(&first));
  EXPECT_EQ(first.Path(), wanted);
  // The margin is measured from the best file already queued, so a forced file stays in front even
  // when its own size and age would rank it low, as they do here.
  EXPECT_GE(first.priority, Pending(best).priority + 1000);
  EXPECT_TRUE(first.flags & FileQueueInfo::kForced);
}

TEST_F(QueueManager, AFreshFailureIsPushedBackOnce) {
  std::wstring failed = File("failed.txt");
  std::wstring other = File("other.bin", std::string(100, 'y'));
  SetWriteTime(Ostrel::Text::WideToUtf8(failed), clock_.Now().AddSeconds(-1));
  SetWriteTime(Ostrel::Text::WideToUtf8(other), clock_.Now().AddSeconds(-1000));
  manager_.AddFile(failed, false);
  manager_.AddFile(other, false);
  // Get fills a copy, so the failure time set on it takes effect only through Update.
  FileQueueInfo record = Pending(failed);
  record.lastFailureTime = clock_.Now().AddSeconds(-2);
  manager_.pending()->Update(record);
  float before = record.priority;

  Ostrel::Threading::ResetEvent wake(Ostrel::Threading::ResetEvent::Mode::Manual);
  FileQueueInfo next;
  ASSERT_TRUE(manager_.FetchNextFile(&next, wake));
  EXPECT_EQ(next.Path(), other);
  // Fetching hands out the other file and cuts the failed one's priority by a tenth, leaving it in
  // the queue. A second cut in the same fetch would leave 0.81 instead of 0.9.
  EXPECT_NEAR(Pending(failed).priority, before * 0.9, 1e-2);
}

TEST_F(QueueManager, AnEmptyPendingQueueSuspendsARunningCycleOnce) {
  cycle_.SetCurrentStatus(CycleStatus::Running);
  std::wstring path = File("f.txt");
  manager_.AddFile(path, false);
  FileQueueInfo info = Pending(path);
  // Completing the only file moves its record from pending to done and so empties the queue, which
  // is what asks the running cycle to suspend.
  manager_.CompleteFile(info, true);
  EXPECT_EQ(cycle_.CurrentStatus(), CycleStatus::Suspending);
  EXPECT_EQ(cycle_.changes, 1);
  cycle_.SetCurrentStatus(CycleStatus::Running);
  // The path is unknown, so the queue is as empty after this call as before it. An emptiness
  // already reported must not suspend the cycle a second time.
  manager_.pending()->Remove(L"/nothing/there");
  EXPECT_EQ(cycle_.CurrentStatus(), CycleStatus::Running) << "only once until files come again";

  FileQueueInfo done;
  ASSERT_TRUE(manager_.done()->Get(path, &done));
  // Exact equality holds because the backup time is taken from the manual clock, which nothing has
  // moved since.
  EXPECT_EQ(done.lastBackupTime, clock_.Now());
  EXPECT_EQ(manager_.CountWithBackupTime(), 1);
}

TEST_F(QueueManager, LongStreaksAreRequeuedOnlyWhenForcedOrTheCycleIsComplete) {
  std::wstring path = File("busy.txt", "abc");
  FileQueueInfo done;
  done.path = path;
  done.size = 3;
  done.lastResult = 2;
  done.resultStreak = 21;
  manager_.done()->Add(done);
  manager_.AddFile(path, false);
  FileQueueInfo info;
  // The long streak keeps the file out here, not an up-to-date check: the same call on the same
  // file queues it once the cycle is complete.
  EXPECT_FALSE(manager_.pending()->Get(path, &info));
  cycle_.CompleteCycle(CycleStatus::Completed);
  manager_.AddFile(path, false);
  ASSERT_TRUE(manager_.pending()->Get(path, &info));
  // The streak starts over when the file is queued again; kept at 21, it would go on counting as a
  // long one.
  EXPECT_EQ(info.resultStreak, 0);
}

// A path that changed kind on disk is queued once; recorded done, it is up
// to date on the next pass. The node of the old kind stands in the pending
// tree (a folder) or in the done set (a file) until the new one replaces it.
TEST_F(QueueManager, APathThatChangedKindIsQueuedOnceAndThenUpToDate) {
  for (bool fileBecomesFolder : {true, false}) {
    SCOPED_TRACE(fileBecomesFolder ? "a file became a folder" : "a folder became a file");
    const std::string item = fileBecomesFolder ? "data/was-file" : "data/was-folder";
    const std::string inner = item + "/inner.txt";
    // Writes a file last changed 100 seconds ago and returns its wide path. Each call moves the
    // clock on, so the backup time that CompleteFile records next lies after the file's real
    // change time.
    auto write = [&](const std::string& name) {
      dir_.WriteFile(name, "abc");
      SetWriteTime(dir_.Child(name), clock_.Now().AddSeconds(-100));
      clock_.AdvanceSeconds(5);  // backed up a while after the last change
      return dir_.WideChild(name);
    };
    if (!fileBecomesFolder) std::filesystem::create_directories(dir_.Child(item));
    const std::wstring before = write(fileBecomesFolder ? item : inner);
    ASSERT_TRUE(manager_.AddFile(before, false));
    manager_.CompleteFile(Pending(before), true);

    std::filesystem::remove_all(dir_.Child(item));
    if (fileBecomesFolder) std::filesystem::create_directories(dir_.Child(item));
    const std::wstring after = write(fileBecomesFolder ? inner : item);
    ASSERT_TRUE(manager_.AddFile(after, false));
    // Exactly one node may remain: the new item must replace whatever the old kind left under the
    // same path, not stand beside it.
    EXPECT_EQ(manager_.pending()->tree.Count(), 1);
    manager_.CompleteFile(Pending(after), true);

    EXPECT_TRUE(manager_.AddFile(after, false));
    FileQueueInfo info;
    EXPECT_FALSE(manager_.pending()->Get(after, &info)) << "up to date on the next pass";
    EXPECT_TRUE(manager_.done()->Get(after, &info));
    EXPECT_FALSE(manager_.done()->Get(before, &info)) << "the record of the old kind is gone";
  }
  // Each of the two rounds leaves one record, that of the new kind. A leftover from an old kind
  // would raise these counts.
  EXPECT_EQ(manager_.done()->tree.Count(), 2);
  EXPECT_EQ(manager_.CountWithBackupTime(), 2);
}

// A file that was a folder for a while comes back with its backup history:
// the folder node the crawler left in the pending tree gives way to it.
TEST_F(QueueManager, AFileBackInPlaceOfAFolderKeepsItsHistory) {
  const std::wstring path = dir_.WideChild("data/item");
  std::filesystem::create_directories(dir_.Child("data/item"));
  // The path is a folder at this moment, so this puts a folder node into the pending tree, which
  // the file must later displace.
  ASSERT_TRUE(manager_.HandleChangedPath(path, false, false, false));
  std::filesystem::remove(dir_.Child("data/item"));
  File("item", "abcd");
  SetWriteTime(dir_.Child("data/item"), clock_.Now().AddSeconds(-100));

  FileQueueInfo done;
  done.path = path;
  done.checksum = L"0123456789ABCDEF0123456789ABCDEF01234567";
  // The file on disk now has four bytes and was written after the recorded backup, so AddFile has
  // to queue it rather than find it up to date.
  done.size = 3;
  done.lastWriteTime = clock_.Now().AddSeconds(-1000);
  done.lastBackupTime = clock_.Now().AddSeconds(-900);
  done.lastResult = 2;
  done.resultStreak = 4;
  manager_.done()->Add(done);

  ASSERT_TRUE(manager_.AddFile(path, false));
  FileQueueInfo queued = Pending(path);
  EXPECT_EQ(queued.checksum, done.checksum);
  EXPECT_EQ(queued.lastBackupTime, done.lastBackupTime);
  EXPECT_EQ(queued.lastWriteTime, done.lastWriteTime) << "a known record keeps its stored values";
  EXPECT_EQ(queued.resultStreak, 4);
  FileQueueInfo info;
  // The record moves over with its history and must not be left in the done queue as well, or one
  // path would have two records.
  EXPECT_FALSE(manager_.done()->Get(path, &info));
}

TEST_F(QueueManager, TheFailureRecordsAreTheFilesWhoseLastAttemptFailed) {
  EXPECT_TRUE(manager_.FailureRecords().empty());
  FileQueueInfo failed;
  failed.path = File("failed.txt");
  failed.size = 77;
  failed.lastResult = 9;
  failed.resultStreak = 3;
  failed.lastFailureTime = DateTime::FromUnix(1234);
  // One failure goes into the done queue and one into the pending queue, since the list has to
  // draw on both.
  manager_.done()->Add(failed);
  FileQueueInfo pendingFailure = failed;
  pendingFailure.path = File("again.txt");
  pendingFailure.lastResult = 5;
  manager_.pending()->Add(pendingFailure);
  FileQueueInfo succeeded;
  succeeded.path = File("fine.txt");
  succeeded.lastResult = 3;  // already on the server: a success
  succeeded.resultStreak = 2;
  manager_.done()->Add(succeeded);

  const std::vector<FileBackupStatus> expected = {
      {File("again.txt"), 77, DateTime::FromUnix(1234), 3, 5},
      {File("failed.txt"), 77, DateTime::FromUnix(1234), 3, 9},
  };
  // The order counts in this comparison: again.txt comes first although it was added after
  // failed.txt. The success with result 3 must not appear.
  EXPECT_EQ(manager_.FailureRecords(), expected);
}

TEST_F(QueueManager, RetryAndNewCycleBringWorkBack) {
  FileQueueInfo failed;
  failed.path = File("failed.txt");
  failed.lastResult = 6;
  failed.resultStreak = 1;
  manager_.done()->Add(failed);
  FileQueueInfo changed;
  changed.path = File("changed.txt");
  changed.lastWriteTime = DateTime::FromUnix(2000);
  // This record says the file was written 1000 seconds after its backup; the next one says the
  // reverse. All three files were in fact written just now, so current.txt staying done shows that
  // the stored times decide, not those on the disk.
  changed.lastBackupTime = DateTime::FromUnix(1000);
  manager_.done()->Add(changed);
  FileQueueInfo current;
  current.path = File("current.txt");
  current.lastWriteTime = DateTime::FromUnix(1000);
  current.lastBackupTime = DateTime::FromUnix(2000);
  manager_.done()->Add(current);
  configuration_.ExtensionsLowered[L"txt"] = 3;
  cycle_.SetCurrentStatus(CycleStatus::Running);

  manager_.NewBackupCycle();
  // The failed and the changed file come back and the current one stays done.
  EXPECT_EQ(manager_.pending()->tree.Count(), 2);
  EXPECT_EQ(manager_.done()->tree.Count(), 1);
  EXPECT_TRUE(configuration_.ExtensionsLowered.empty());
  EXPECT_EQ(cycle_.CurrentStatus(), CycleStatus::Starting) << "the running cycle was aborted, a new one begun";
  FileQueueInfo retried;
  ASSERT_TRUE(manager_.pending()->Get(failed.Path(), &retried));
  EXPECT_EQ(retried.lastResult, 0);
}

TEST_F(QueueManager, TheWatchTickChecksSavesAndTicks) {
  KeptoraTest::CountingObserver tick;
  engine_.statusTick.Subscribe(&tick);
  // The watch ticks every ten seconds, and the first tick already runs the periodic check.
  timers_.Advance(std::chrono::milliseconds(10000));
  EXPECT_EQ(tick.count, 1);
  EXPECT_EQ(controller_.checks, 1);
  timers_.Advance(std::chrono::milliseconds(20000));
  EXPECT_EQ(tick.count, 3);
  EXPECT_EQ(controller_.checks, 1) << "every 30 minutes only";
  timers_.Advance(std::chrono::minutes(30));
  // The first check came at 10 seconds, so the next is due at 1810. By now 1830 seconds have
  // passed, enough for a second check but not a third.
  EXPECT_EQ(controller_.checks, 2);

  // A changed queue is saved a minute after the last save, and only once
  // its state was loaded: a save before would overwrite the files unread.
  manager_.dirty = true;
  // Seventy seconds cover the minute between saves plus one more tick, so a save that is due gets
  // its chance in each of these steps.
  timers_.Advance(std::chrono::seconds(70));
  EXPECT_EQ(stateStore_.saves, 0) << "nothing loaded yet";
  manager_.stateNotLoaded = false;
  timers_.Advance(std::chrono::seconds(70));
  EXPECT_EQ(stateStore_.saves, 1);
  EXPECT_EQ(controller_.settingsSaves, 1) << "the settings go with the queues";
  EXPECT_FALSE(manager_.dirty);
  timers_.Advance(std::chrono::seconds(70));
  EXPECT_EQ(stateStore_.saves, 1) << "an unchanged queue is not saved again";

  // A save that failed (a full disk) stays due until one succeeds.
  manager_.dirty = true;
  stateStore_.failing = true;
  timers_.Advance(std::chrono::seconds(70));
  // The store counts the failed attempt, so this shows that the save was tried, while the dirty
  // flag shows that it did not go through.
  EXPECT_EQ(stateStore_.saves, 2);
  EXPECT_TRUE(manager_.dirty) << "still due";
  EXPECT_EQ(controller_.settingsSaves, 1) << "no settings for queues that were not saved";
  std::optional<EngineTrouble::SaveFailure> shown = engine_.trouble.Now().save;
  ASSERT_TRUE(shown) << "the status tells of it";
  EXPECT_EQ(shown->reason, L"No space left on device");
  stateStore_.failing = false;
  timers_.Advance(std::chrono::seconds(70));
  EXPECT_EQ(stateStore_.saves, 3);
  EXPECT_EQ(controller_.settingsSaves, 2);
  EXPECT_FALSE(manager_.dirty);
  // A successful save also withdraws the trouble from the status; otherwise an old failure would
  // stay on show.
  EXPECT_FALSE(engine_.trouble.Now().save);
}

// A file or folder the engine may not read never enters the queue, yet it
// fails: the status counts it, with the reason, until it can be read.
TEST_F(QueueManager, WhatCannotBeReadCountsAsFailingUntilItIsRead) {
  // The file system refuses to read paths that contain this marker.
  fileSystem_.unreadableMarker = "locked";
  const std::wstring readable = File("open.txt");
  const std::wstring locked = File("locked.txt");
  EXPECT_TRUE(manager_.AddFile(readable, false));
  EXPECT_FALSE(manager_.AddFile(locked, false));
  EXPECT_FALSE(manager_.AddFile(dir_.WideChild("data/gone.txt"), false)) << "a file gone is no trouble";
  const std::wstring denied = L"Permission denied";
  // A pointer to an error text reports that the folder could not be listed; nullptr, as used
  // further down, reports success.
  manager_.OnFolderListed(dir_.WideChild("data/locked dir"), &denied);
  // The locked file and the locked folder make two. The file that is gone is refused as well but
  // must not be counted.
  EXPECT_EQ(manager_.FailureCount(), 2);
  const EngineTrouble::Snapshot trouble = engine_.trouble.Now();
  EXPECT_EQ(trouble.unreadable.lastPath, dir_.WideChild("data/locked dir"));

  fileSystem_.unreadableMarker = "nothing matches this";
  // Nothing resets the count directly: each path clears its own entry once it is read, the file
  // through AddFile and the folder through OnFolderListed.
  EXPECT_TRUE(manager_.AddFile(locked, false));
  manager_.OnFolderListed(dir_.WideChild("data/locked dir"), nullptr);
  EXPECT_EQ(manager_.FailureCount(), 0);
}

TEST_F(QueueManager, TheEstimateIsUnknownWithoutARateAndStartsFromTheFirstOne) {
  File("f.txt", std::string(100, 'x'));
  manager_.AddFile(dir_.WideChild("data/f.txt"), false);
  EXPECT_EQ(manager_.EstimateTimeToFinish(), -1);
  rates_.bytes = 10;
  EXPECT_EQ(manager_.EstimateTimeToFinish(), 10) << "100 bytes at 10 bytes a second";
  rates_.bytes = 5;
  // At 5 bytes a second the plain figure is 20. Taking in 2% of the difference gives 10 + 0.02 *
  // 10 = 10.2, which is reported as 10.
  EXPECT_EQ(manager_.EstimateTimeToFinish(), 10) << "a longer estimate is taken in slowly (2%)";
  manager_.RemoveEverywhere(dir_.WideChild("data/f.txt"));
  EXPECT_EQ(manager_.EstimateTimeToFinish(), 0) << "nothing left";
  manager_.AddFile(dir_.WideChild("data/f.txt"), false);
  // The 100 bytes at 5 a second give 20 at once. Blending with the 0 reported for the empty queue
  // would give 0.4, and with the earlier 10.2 about 10.4.
  EXPECT_EQ(manager_.EstimateTimeToFinish(), 20) << "new work starts from its own estimate, not from 0";
}

// Links and special files met in a backup folder: a link is followed only
// to a regular file that the rules select by its own path, and, for the
// service, that the link's owner could read; everything skipped is logged.
TEST_F(QueueManager, LinksAndSpecialFilesAreCheckedAndWhatIsSkippedIsLogged) {
  // This folder is among the exclusions the fixture sets, so a link in the backup folder must not
  // bring its content into the backup.
  dir_.WriteFile("engine/prop.cppma", "the password");
  const std::wstring plain = File("plain.txt", "x");
  ASSERT_TRUE(KeptoraTest::MakeFifo(dir_.Child("data/pipe")));
  std::filesystem::create_symlink(dir_.Child("data/nowhere"), dir_.Child("data/dangling"));
  std::filesystem::create_symlink(dir_.Child("engine/prop.cppma"), dir_.Child("data/settings-link"));
  std::filesystem::create_symlink(Ostrel::Text::WideToUtf8(plain), dir_.Child("data/good-link"));
  dir_.WriteFile("data/secret", "root only");
  std::filesystem::permissions(dir_.Child("data/secret"), std::filesystem::perms::owner_read);
  std::filesystem::create_symlink(dir_.Child("data/secret"), dir_.Child("data/planted"));
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    // lchown changes the owner of the link itself, not of its target, and giving a file away takes
    // root. The target is readable by its owner only, so the link's new owner may not read it.
    // Without root the link stays with the user who owns the target.
    ASSERT_EQ(::lchown(dir_.Child("data/planted").c_str(), 65534, 65534), 0);
  }

  struct Case {
    const char* name;
    bool service;
    bool queued;
    const wchar_t* logged;  // nullptr: nothing
  };
  // The link "planted" appears twice: outside the service its owner is not checked and it is
  // queued, while for the service the outcome depends on whether the test could give the link
  // away.
  const Case cases[] = {
      {"pipe", false, false, L"Skipping special file: "},
      {"dangling", false, false, L"Failed to folllow link target for: "},
      {"settings-link", false, false, L"Skipping link to a file that is not backed up: "},
      {"good-link", false, true, nullptr},
      {"planted", false, true, nullptr},
      {"planted", true, !asRoot, asRoot ? L"Skipping link to a file its owner may not read: " : nullptr},
  };
  for (const auto& c : cases) {
    options_.runningAsService = c.service;
    const std::wstring path = dir_.WideChild("data/" + std::string(c.name));
    // The earlier round may have left this path queued, and the check on the pending queue below
    // would then find that old record.
    manager_.pending()->Remove(path);
    EXPECT_EQ(manager_.AddFile(path, false), c.queued) << c.name;
    FileQueueInfo info;
    EXPECT_EQ(manager_.pending()->Get(path, &info), c.queued) << c.name;
    if (c.logged != nullptr) {
      // The log grows over all rounds, so the message is looked for together with the path of the
      // link, not that of its target.
      EXPECT_NE(Utf8ToWide(dir_.ReadFile("log.txt")).find(c.logged + path), std::wstring::npos) << c.name;
    }
  }
}

}  // namespace
