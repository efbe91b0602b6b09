/*
 * Checks the figures that describe a running backup, from their wording down to the counters and
 * meters behind them. Table tests pin the texts for sizes, waits and result codes, and a
 * hand-driven clock makes the measured rates exact. A scripted source shows in what order a
 * snapshot reads its figures and that they survive being archived. The last fixture puts the live
 * statistics over a real queue and a meter pair, first step by step and then with a second thread
 * at work. Meters start their window when they are made, so the manual clock has to be in place
 * before them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "config/ArchiveSupport.h"
#include "foundation/Clock.h"
#include "foundation/ResultTypes.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "foundation/TimerScheduler.h"
#include "tests/queue/RealQueue.h"
#include "tests/support/TempFolder.h"
#include "upload/BackupStatistics2.h"
#include "upload/RateMeter.h"
#include "upload/ResultCodeText.h"
#include "upload/StatusTexts.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;
using Utility::DateTime;
using Utility::ManualClock;
using Utility::ScopedClock;

constexpr int64_t kDay = 86400;

// The steps are not alike: 1024 and 1048576 still show in the smaller unit, while 1073741824 is
// already 1.0 Gb. Kb values carry up to six significant digits (1025 / 1024 = 1.0009765625 gives
// 1.00098), Mb and Gb one decimal. Negative counts stay in bytes however large they are.
TEST(StatusTexts, ByteCountsChangeUnitPastEachPowerOf1024) {
  const struct {
    int64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 bytes"},
      {1024, L"1024 bytes"},
      {1025, L"1.00098 Kb"},
      {1536, L"1.5 Kb"},
      {1048576, L"1024 Kb"},
      {1048577, L"1.0 Mb"},
      {1073741823, L"1024.0 Mb"},
      {1073741824, L"1.0 Gb"},
      {5 * 1073741824LL + 536870912, L"5.5 Gb"},
      {-1, L"-1 bytes"},
      {-5000000000, L"-5000000000 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatByteCount(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(FormatByteRate(c.bytes), std::wstring(c.text) + L"/s") << c.bytes;
  }
}

// Four ranges: below one day a clock time, below three days whole days and whole hours, below
// eight days a decimal number of days, and from there on, or below zero, unknown. Hours are cut,
// not rounded: one day and 3599 seconds is 1 day 0 hours. One second short of eight days is
// 7.999988, shown as 7.99999.
TEST(StatusTexts, TimeToFinishByLengthOfTheWait) {
  // The words are looked up as the code under test does it, so the expectations do not depend on
  // the language in use.
  const std::wstring day = GetText(L"Day");
  const std::wstring days = GetText(L"Days");
  const std::wstring hours = GetText(L"Hours");
  const std::wstring unknown = GetText(L"Unknown");
  const struct {
    int64_t seconds;
    std::wstring text;
  } cases[] = {
      {0, L"00:00:00"},
      {59, L"00:00:59"},
      {3661, L"01:01:01"},
      {kDay - 1, L"23:59:59"},
      {kDay + 3600, L"1 " + day + L" 1 " + hours},
      {kDay + 3599, L"1 " + day + L" 0 " + hours},
      {2 * kDay, L"2 " + days + L" 0 " + hours},
      {3 * kDay - 1, L"2 " + days + L" 23 " + hours},
      {3 * kDay, L"3 " + days},
      {3 * kDay + kDay / 2, L"3.5 " + days},
      {8 * kDay - 1, L"7.99999 " + days},
      {8 * kDay, unknown},
      {-1, unknown},
      {std::numeric_limits<int64_t>::max(), unknown},
      {std::numeric_limits<int64_t>::min(), unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToFinishText(c.seconds), c.text) << c.seconds;
}

class Meters : public testing::Test {
 protected:
  // Declared before use_, which refers to it, so the clock is built first and destroyed last.
  ManualClock clock_;
  ScopedClock use_{clock_};
};

TEST_F(Meters, ARateIsMeasuredOverAtLeastTwoSecondsAndStartsANewWindow) {
  RateMeter meter;
  AddBytes(meter, 3000);
  clock_.AdvanceMilliseconds(1999);
  // -1 means that no rate has been measured yet, which differs from a measured rate of 0. Asking
  // too early leaves the bytes and the window as they are.
  EXPECT_EQ(MeterRate(meter), -1) << "too early for a first rate";
  clock_.AdvanceMilliseconds(501);
  EXPECT_EQ(MeterRate(meter), 1200) << "3000 bytes in 2.5 s";
  EXPECT_EQ(meter.bytes, 0);

  AddBytes(meter, 1000);
  clock_.AdvanceSeconds(1);
  // A window that is too short gives the last rate and keeps its 1000 bytes, which then count in
  // the three-second measurement below.
  EXPECT_EQ(MeterRate(meter), 1200) << "the new window is under 2 s old";
  clock_.AdvanceSeconds(2);
  EXPECT_EQ(MeterRate(meter), 333) << "1000 bytes in 3 s, truncated";
}

TEST_F(Meters, WithoutBytesTheLastRateHoldsForTenSecondsThenDropsToZero) {
  RateMeter meter;
  AddBytes(meter, 4000);
  clock_.AdvanceSeconds(2);
  ASSERT_EQ(MeterRate(meter), 2000);
  // The ten seconds count from the last measurement. An empty window does not become a rate of 0
  // at two seconds, so a short pause leaves the figure standing.
  clock_.AdvanceMilliseconds(9999);
  EXPECT_EQ(MeterRate(meter), 2000);
  clock_.AdvanceMilliseconds(1);
  EXPECT_EQ(MeterRate(meter), 0);
}

TEST_F(Meters, RatesStayWithinZeroAndTheLargest32BitValue) {
  RateMeter fast;
  AddBytes(fast, int64_t{1} << 40);
  RateMeter backwards;
  AddBytes(backwards, -5000);
  RateMeter late;
  AddBytes(late, 100);
  clock_.AdvanceSeconds(2);
  // 2^40 bytes in two seconds make 2^39 a second, which does not fit 32 bits and is held at the
  // maximum.
  EXPECT_EQ(MeterRate(fast), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(MeterRate(backwards), 0);
  // The meter was made two seconds before the first advance ended, so its window now starts 58
  // seconds in the future.
  clock_.AdvanceSeconds(-60);
  EXPECT_EQ(MeterRate(late), -1) << "a clock set back gives no window to measure";
}

// Each step is 0.01 * rate + 0.99 * previous value, starting from 1.0. Steps are taken in
// OnProgress, and only once the meter has a rate.
TEST_F(Meters, ThePairSmoothsOnePercentTowardsTheMeterFedLast) {
  RateMeterPair pair;
  EXPECT_DOUBLE_EQ(pair.Smoothed(), 1.0);
  pair.OnProgress(0, 1000);
  EXPECT_DOUBLE_EQ(pair.Smoothed(), 1.0) << "no rate yet";
  clock_.AdvanceSeconds(2);
  pair.OnProgress(0, 1000);
  // Two calls of 1000 bytes fall in one two-second window, so the rate is 1000 and the value
  // becomes 10.99.
  const double first = 0.01 * 1000 + 0.99 * 1.0;
  EXPECT_DOUBLE_EQ(pair.Smoothed(), first);

  // A result counts no bytes, yet the current meter's last rate is taken in
  // again.
  pair.OnProgress(1, -1);
  const double second = 0.01 * 1000 + 0.99 * first;
  EXPECT_DOUBLE_EQ(pair.Smoothed(), second);
  // Asking an empty meter does not restart its window either, which the 250 below depends on: 500
  // bytes over the full two seconds.
  EXPECT_EQ(pair.Rate(1), -1) << "a result does not feed the other meter";

  // Meter 1's window has run since the pair was made.
  pair.OnProgress(1, 500);
  EXPECT_DOUBLE_EQ(pair.Smoothed(), 0.01 * 250 + 0.99 * second);
  EXPECT_EQ(pair.Rate(1), 250);
}

// The suffix depends on code and level together. Transferring, Uploaded and Suspended get none
// even at the permanent level, and FileNotFound gets one only there. The other codes say they will
// be tried later unless the level is permanent. Codes without a name of their own, such as 16 and
// -1, read as an unknown error.
TEST(ResultCodeTexts, FailuresSayWhetherTheyWillBeTriedAgain) {
  const std::wstring later = L", " + GetText(L"WillTryLater");
  const std::wstring never = L", " + GetText(L"PermanentFailure");
  // If both suffixes had the same wording, the table could not tell a retry from a final failure.
  ASSERT_NE(later, never);
  const struct {
    int32_t code;
    int32_t level;
    std::wstring text;
  } cases[] = {
      {Transferring, ErrorLevelPermanent, GetText(L"Transferring")},
      {Uploaded, ErrorLevelSenderFailure, GetText(L"Uploaded")},
      {Suspended, ErrorLevelPermanent, GetText(L"Suspended")},
      {Prefetched_DONOTTRANSLATE_, ErrorLevelOrdinary, L"Prefetched_DONOTTRANSLATE_" + later},
      {TransferError, ErrorLevelSenderFailure, GetText(L"TransferError") + later},
      {NetworkDown, ErrorLevelNetworkDown, GetText(L"NetworkDown") + later},
      {ServerMaintenance, ErrorLevelPermanent, GetText(L"ServerMaintenance") + never},
      {FileNotFound, ErrorLevelOrdinary, GetText(L"FileNotFound")},
      {FileNotFound, ErrorLevelSenderFailure, GetText(L"FileNotFound")},
      {FileNotFound, ErrorLevelPermanent, GetText(L"FileNotFound") + never},
      {16, ErrorLevelOrdinary, GetText(L"UnknownError") + later},
      {-1, ErrorLevelPermanent, GetText(L"UnknownError") + never},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResultCodeText(c.code, c.level), c.text) << "code " << c.code << " level " << c.level;
  }
}

// Answers with distinct values and records the order it was asked in.
struct ScriptedStatistics : IBackupStatusStatistics2 {
  int64_t FilesBackedUp() override { return Asked("files backed up", 11); }
  int64_t FilesEverBackedUp() override { return Asked("files ever backed up", 12); }
  // Larger than 32 bits, so a narrowing anywhere on the way would change it.
  int64_t BytesToBackup() override { return Asked("bytes to back up", 1LL << 40); }
  int64_t BytesBackedUp() override { return Asked("bytes backed up", 14); }
  int64_t NumFiles() override { return Asked("number of files", 15); }
  double CurrentBytesPerSecIntraTransfer() override { return Asked("intra rate", -1.0); }
  // The fraction is 1/128, which a double holds exactly.
  double CurrentBytesPerSec() override { return Asked("rate", 1234.0078125); }
  std::wstring TimeToFinishString() override { return Asked("time to finish", std::wstring(L"1 Day 2 Hours")); }
  std::vector<std::wstring> BackupFolders() override {
    // Letters outside ASCII and characters with a meaning in markup, which the archive has to
    // escape and restore.
    return Asked("folders", std::vector<std::wstring>{L"/home/jürgen/Фото", L"/data/a&b <c>"});
  }
  std::vector<std::wstring> ExcludeFolders() override {
    // A lone low surrogate, which is not valid Unicode text by itself, has to come back unchanged
    // too.
    return Asked("exclusions", std::vector<std::wstring>{L"/home/x/\xDC80raw"});
  }

  // Every getter goes through here, so a call cannot return its value without being recorded.
  template <class T>
  T Asked(const char* what, T value) {
    order.push_back(what);
    return value;
  }
  std::vector<std::string> order;
};

// Doubles are compared exactly, since copying and archiving must not change a figure.
void ExpectSameFigures(IBackupStatusStatistics2& a, IBackupStatusStatistics2& b) {
  EXPECT_EQ(a.FilesBackedUp(), b.FilesBackedUp());
  EXPECT_EQ(a.FilesEverBackedUp(), b.FilesEverBackedUp());
  EXPECT_EQ(a.BytesToBackup(), b.BytesToBackup());
  EXPECT_EQ(a.BytesBackedUp(), b.BytesBackedUp());
  EXPECT_EQ(a.NumFiles(), b.NumFiles());
  EXPECT_EQ(a.CurrentBytesPerSecIntraTransfer(), b.CurrentBytesPerSecIntraTransfer());
  EXPECT_EQ(a.CurrentBytesPerSec(), b.CurrentBytesPerSec());
  EXPECT_EQ(a.TimeToFinishString(), b.TimeToFinishString());
  EXPECT_EQ(a.BackupFolders(), b.BackupFolders());
  EXPECT_EQ(a.ExcludeFolders(), b.ExcludeFolders());
}

TEST(StatisticsSnapshot, CopiesEveryFigureInTheFixedCallOrder) {
  ScriptedStatistics source;
  BackupStatusStatistics2Static copy(source);
  // Checked before ExpectSameFigures, which calls the source again and would lengthen the list.
  // The byte counts come last, after the file counts, and the threaded test at the end relies on
  // that.
  EXPECT_EQ(source.order, (std::vector<std::string>{"files backed up", "files ever backed up", "number of files",
                                                    "intra rate", "rate", "time to finish", "folders", "exclusions",
                                                    "bytes to back up", "bytes backed up"}));
  ExpectSameFigures(copy, source);
}

TEST(StatisticsSnapshot, ArchiveRoundTripKeepsEveryFigureInElementOrder) {
  ScriptedStatistics source;
  const BackupStatusStatistics2Static copy(source);
  // Starts false so that only the call itself can report a complete text.
  bool complete = false;
  const std::wstring text = ToArchiveText(copy, "statistics", &complete);
  ASSERT_TRUE(complete);

  BackupStatusStatistics2Static back;
  ParseArchiveText(text, "statistics", back);
  EXPECT_EQ(back, copy);
  ExpectSameFigures(back, source);

  // Archive order is not call order: bytesBackedUp is written before bytesToBackup but read after
  // it. Each position must lie strictly behind the one before.
  size_t previous = 0;
  for (const wchar_t* name :
       {L"numFilesBackedUp", L"numFilesEverBackedUp", L"numFiles", L"currentBytesPerSecIntraTransfer",
        L"currentBytesPerSec", L"timeToFinishString", L"backupFolders", L"excludeFolders", L"bytesBackedUp",
        L"bytesToBackup"}) {
    // Lists carry attributes in their opening tag.
    const std::wstring open = L"<" + std::wstring(name);
    // The closing bracket belongs to the search: without it numFiles would also match
    // numFilesBackedUp, and currentBytesPerSec its longer sibling.
    size_t at = text.find(open + L">");
    if (at == std::wstring::npos) at = text.find(open + L" ");
    ASSERT_NE(at, std::wstring::npos) << Ostrel::Text::WideToUtf8(name);
    EXPECT_GT(at, previous) << Ostrel::Text::WideToUtf8(name) << " out of order";
    previous = at;
  }
}

TEST(StatisticsRates, FilesPerSecondCountsFromTheSessionStart) {
  ManualClock clock;
  ScopedClock use(clock);
  Configuration configuration(Platform::SystemEnvironment::Default());
  RateMeterPair pair;
  StatisticsRates rates(pair, configuration);
  configuration.backupStatistics.numFilesSuccess = 5;
  EXPECT_EQ(rates.FilesPerSecond(), 0) << "no session yet";
  configuration.backupStatistics.dateBackupSessionStart = clock.Now();
  EXPECT_EQ(rates.FilesPerSecond(), 0) << "no time has passed";
  clock.AdvanceSeconds(-1);
  EXPECT_EQ(rates.FilesPerSecond(), 0) << "a start in the future";
  // One second back and eleven forward leave ten since the start, so 5 files make 0.5 a second.
  clock.AdvanceSeconds(11);
  EXPECT_DOUBLE_EQ(rates.FilesPerSecond(), 0.5);

  EXPECT_DOUBLE_EQ(rates.BytesPerSecond(), 1.0);
  // The pair has existed for ten seconds by now, so these 2000 bytes fall in a window of that
  // length and not in a fresh one.
  pair.OnProgress(0, 2000);
  clock.AdvanceSeconds(2);
  // Zero bytes still take one smoothing step with the rate last measured.
  pair.OnProgress(0, 0);
  EXPECT_DOUBLE_EQ(rates.BytesPerSecond(), pair.Smoothed());
  EXPECT_GT(rates.BytesPerSecond(), 1.0);
}

// The live figures over a real queue manager.
class LiveStatistics : public testing::Test {
 protected:
  LiveStatistics() {
    std::filesystem::create_directories(dir_.Child("data"));
    queue_.configuration.ExcludeFolders = {dir_.WideChild("data/skip")};
    // Comes after the assignment, so that the working exclusions are built with the folder just
    // set.
    queue_.RebuildExclusions();
  }

  std::wstring Queued(const std::string& name, size_t size) {
    // AddFile gets only a path, so the size the byte counts rely on has to come from a file
    // already on disk.
    dir_.WriteFile("data/" + name, std::string(size, 'x'));
    const std::wstring path = dir_.WideChild("data/" + name);
    // Not an ASSERT, because those can only be used in functions returning void.
    EXPECT_TRUE(queue_.manager.AddFile(path, false)) << name;
    return path;
  }

  void Complete(const std::wstring& path) {
    FileQueueInfo info;
    // Complete works on a copy of the pending entry, so the path must still be waiting. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(queue_.manager.pending()->Get(path, &info));
    queue_.manager.CompleteFile(info, true);
  }

  // The order of these members matters: the queue needs the folder and the timers, the timers need
  // the clock, and the statistics refer to the queue and the pair. Destruction runs the other way
  // round, so users go before what they use.
  ManualClock clock_;
  ScopedClock use_{clock_};
  KeptoraTest::TempFolder dir_;
  Ostrel::Threading::ManualTimerScheduler timers_{&clock_};
  KeptoraTest::RealQueue queue_{dir_, timers_};
  RateMeterPair pair_;
  BackupStatistics2 statistics_{queue_.manager, queue_.configuration, queue_.selection, pair_};
};

TEST_F(LiveStatistics, BytesBackedUpFollowTheDoneSide) {
  const std::wstring small = Queued("small.txt", 100);
  Queued("large.txt", 300);
  EXPECT_EQ(statistics_.FilesBackedUp(), 0);
  EXPECT_EQ(statistics_.NumFiles(), 2);
  EXPECT_EQ(statistics_.BytesToBackup(), 400);
  EXPECT_EQ(statistics_.BytesBackedUp(), 0);
  EXPECT_EQ(statistics_.TimeToFinishString(), GetText(L"Unknown")) << "work left and no rate";

  Complete(small);
  EXPECT_EQ(statistics_.FilesBackedUp(), 1);
  EXPECT_EQ(statistics_.FilesEverBackedUp(), 1);
  // The total covers waiting and finished files, so completing one moves it across without
  // changing the 2. The bytes move likewise: 400 + 0 becomes 300 + 100.
  EXPECT_EQ(statistics_.NumFiles(), 2);
  EXPECT_EQ(statistics_.BytesToBackup(), 300);
  EXPECT_EQ(statistics_.BytesBackedUp(), 100);

  Complete(dir_.WideChild("data/large.txt"));
  EXPECT_EQ(statistics_.BytesToBackup(), 0);
  EXPECT_EQ(statistics_.BytesBackedUp(), 400);
  // Nothing left needs no rate: the meters were not fed in this test, yet the time is known.
  EXPECT_EQ(statistics_.TimeToFinishString(), L"00:00:00") << "nothing left";
}

TEST_F(LiveStatistics, RatesAndFoldersComeFromTheirOwners) {
  EXPECT_EQ(statistics_.CurrentBytesPerSecIntraTransfer(), -1);
  EXPECT_EQ(statistics_.CurrentBytesPerSec(), 1.0);
  pair_.OnProgress(1, 6000);
  clock_.AdvanceSeconds(3);
  EXPECT_EQ(statistics_.CurrentBytesPerSecIntraTransfer(), 2000);
  // Reading the rate above left the smoothed figure at 1.0. This empty progress call takes the
  // 2000 in and makes it 20.99.
  pair_.OnProgress(1, 0);
  EXPECT_DOUBLE_EQ(statistics_.CurrentBytesPerSec(), 0.01 * 2000 + 0.99 * 1.0);

  EXPECT_EQ(statistics_.BackupFolders(), std::vector<std::wstring>{dir_.WideChild("data")});
  const std::vector<std::wstring> excluded = statistics_.ExcludeFolders();
  EXPECT_EQ(excluded, queue_.selection.workingExclusions());
  EXPECT_EQ(excluded.back(), dir_.WideChild("data/skip")) << "the user's exclusions after the system's";
}

// Snapshots are taken from the pipe and console threads while a dispatcher
// completes files and feeds the meters; under ThreadSanitizer an unguarded
// read fails this test. Bounded: a fixed number of files.
TEST_F(LiveStatistics, SnapshotsWhileADispatcherWorks) {
  constexpr int kFiles = 40;
  std::vector<std::wstring> paths;
  // The files are queued before the thread starts, so from then on they only move from waiting to
  // done.
  for (int i = 0; i < kFiles; ++i) paths.push_back(Queued("f" + std::to_string(i) + ".txt", 10));
  std::atomic<bool> done{false};
  std::thread dispatcher([&] {
    for (const std::wstring& path : paths) {
      pair_.OnProgress(0, 10);
      clock_.AdvanceSeconds(1);
      Complete(path);
    }
    done = true;
  });
  int64_t lastDone = 0;
  // The dispatcher may finish before the first pass, so this loop can run zero times; the checks
  // after the join hold either way.
  while (!done) {
    BackupStatusStatistics2Static snapshot(statistics_);
    EXPECT_GE(snapshot.FilesBackedUp(), lastDone);
    // A file finished between the two reads can only put the bytes ahead: 3 files and then 40
    // bytes still satisfies 40 >= 30. Read the other way round, 30 bytes could meet 4 files.
    EXPECT_GE(snapshot.BytesBackedUp(), 10 * snapshot.FilesBackedUp()) << "the bytes are read after the files";
    lastDone = snapshot.FilesBackedUp();
  }
  // The thread uses locals by reference, so it must end before they go. Joining also makes the
  // last snapshot see the finished queue.
  dispatcher.join();
  BackupStatusStatistics2Static last(statistics_);
  EXPECT_EQ(last.FilesBackedUp(), kFiles);
  EXPECT_EQ(last.BytesBackedUp(), 10 * kFiles);
  EXPECT_EQ(last.BytesToBackup(), 0);
}

}  // namespace
