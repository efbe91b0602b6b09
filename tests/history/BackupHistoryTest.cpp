// The history in memory: its cycles' states, what a completed cycle
// captures, when a new cycle is due, and the limit of 100 cycles.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "history/BackupHistory.h"
#include "tests/history/HistoryFixtures.h"

namespace {

using namespace KeptoraNative;
using namespace KeptoraNative::Model;
using Utility::DateTime;

// The count is atomic because the last test changes the history from several threads while this
// observer is subscribed.
struct ChangeCounter : BackupHistory::ChangeObserver {
  void Notify(const OnHistoryChangedTag&) override { ++count; }
  std::atomic<int> count{0};
};

class History : public testing::Test {
 protected:
  explicit History(bool veryFast = false) : history_(veryFast) {
    history_.SetSources(&sources_);
    history_.changed.Subscribe(&changes_);
  }

  // Index 0 is the current cycle and higher indexes are older ones, so StartNewCycle moves what is
  // read here to index 1.
  BackupCycleRecord Current() { return history_.GetCycle(0)->Record(); }
  void Put(CycleStatus status) { history_.SetCurrentStatus(status); }

  // The order of these members matters: the manual clock is in force before history_ is
  // constructed, and clock_ outlives use_, which is built on it.
  Utility::ManualClock clock_{DateTime::FromUnix(1'700'000'000)};
  Utility::ScopedClock use_{clock_};
  KeptoraTest::FakeSources sources_;
  BackupHistory history_;
  ChangeCounter changes_;
};

TEST_F(History, StartsWithOneFreshCycleAndAnswersOnlyForItsIndexes) {
  EXPECT_EQ(history_.Count(), 1);
  EXPECT_EQ(Current(), BackupCycleRecord());
  EXPECT_EQ(history_.GetCycle(1), nullptr);
  EXPECT_EQ(history_.GetCycle(-1), nullptr);
}

TEST_F(History, MarkActiveRunsACycleThatHadNotBegunOrHadEnded) {
  struct Case {
    CycleStatus before;
    bool runs;
  };
  for (const Case& c : {Case{CycleStatus::Starting, true}, Case{CycleStatus::Running, false},
                        Case{CycleStatus::Suspending, false}, Case{CycleStatus::Completed, true},
                        Case{CycleStatus::Aborted, true}}) {
    SCOPED_TRACE(static_cast<int>(c.before));
    // Each case gets its own cycle, so the times set for one case do not reach the next.
    history_.StartNewCycle();
    history_.GetCycle(0)->Update([&](BackupCycleRecord& record) {
      record.Status = c.before;
      // Only a Starting cycle has an empty begin time. The values 77 and 88 are markers that
      // differ from the clock's time, so a kept, a cleared and a newly set time can be told apart
      // below.
      record.timeBegun = c.before == CycleStatus::Starting ? DateTime() : DateTime(77);
      record.TimeCompleted = DateTime(88);
    });
    changes_.count = 0;
    history_.MarkActive();
    const BackupCycleRecord after = Current();
    EXPECT_EQ(after.Status, c.runs ? CycleStatus::Running : c.before);
    // A cycle that is set running causes two notifications, and one that is left alone causes
    // none.
    EXPECT_EQ(changes_.count, c.runs ? 2 : 0);
    if (c.before == CycleStatus::Starting) {
      EXPECT_EQ(after.timeBegun, DateTime::Now());
    } else {
      EXPECT_EQ(after.timeBegun, DateTime(77)) << "a cycle that runs again keeps when it began";
    }
    const bool ended = c.before == CycleStatus::Completed || c.before == CycleStatus::Aborted;
    EXPECT_EQ(after.TimeCompleted, ended ? DateTime() : DateTime(88));
  }
}

TEST_F(History, TheStatusTickFollowsTheQueues) {
  struct Case {
    CycleStatus before;
    int64_t pending, done;
    CycleStatus after;
    int changes, published;
  };
  // With nothing pending, Running becomes Suspending. The next tick then decides by what is done:
  // 9 done publishes once and keeps the status, while 0 done goes back to Running. Pending work
  // also brings a Suspending cycle back, and Starting is left to MarkActive.
  const Case cases[] = {
      {CycleStatus::Running, 0, 9, CycleStatus::Suspending, 1, 0},
      {CycleStatus::Running, 3, 9, CycleStatus::Running, 0, 0},
      {CycleStatus::Suspending, 3, 9, CycleStatus::Running, 1, 0},
      {CycleStatus::Suspending, 0, 9, CycleStatus::Suspending, 0, 1},  // looks complete
      {CycleStatus::Suspending, 0, 0, CycleStatus::Running, 1, 0},
      {CycleStatus::Starting, 0, 9, CycleStatus::Starting, 0, 0},
  };
  for (const Case& c : cases) {
    // Packs the case into one number: the status in the hundreds, pending in the tens and done in
    // the units, so 3 pending and 9 done ends in 39.
    SCOPED_TRACE(static_cast<int>(c.before) * 100 + c.pending * 10 + c.done);
    Put(c.before);
    sources_.pending = c.pending;
    sources_.done = c.done;
    changes_.count = sources_.published = 0;
    history_.OnStatusTick();
    EXPECT_EQ(history_.CurrentStatus(), c.after);
    EXPECT_EQ(changes_.count, c.changes);
    EXPECT_EQ(sources_.published, c.published);
  }
  // With both queues empty the cycle swings between the two states.
  Put(CycleStatus::Suspending);
  sources_.pending = sources_.done = 0;
  history_.OnStatusTick();
  EXPECT_EQ(history_.CurrentStatus(), CycleStatus::Running);
  history_.OnStatusTick();
  EXPECT_EQ(history_.CurrentStatus(), CycleStatus::Suspending);
}

TEST_F(History, CompletingCapturesTheFiguresAndStartsANewPeriod) {
  history_.MarkActive();
  sources_.live.numFilesSuccess = 42;
  sources_.live.dateCrawlingLastStarted = DateTime(5);
  KeptoraTest::FixedFigures figures(3);
  sources_.snapshot = BackupStatusStatistics2Static(figures);
  sources_.failures = KeptoraTest::SampleRecord(1).ReportedFailures;
  // Copied now because completing the cycle resets the live statistics, which are compared with a
  // fresh set further down.
  const BackupStatistics1 before = sources_.live;
  // Moves the clock away from the time the cycle began, so that a completion time copied from
  // there would be noticed.
  clock_.AdvanceSeconds(60);
  changes_.count = 0;

  history_.CompleteCycle(CycleStatus::Aborted);

  BackupCycleRecord done = Current();
  EXPECT_EQ(done.Status, CycleStatus::Aborted);
  EXPECT_EQ(done.TimeCompleted, DateTime::Now());
  EXPECT_EQ(done.StatisticsAtCompletion, before);
  EXPECT_EQ(done.RunningStatisticsAtCompletion, sources_.snapshot);
  EXPECT_EQ(done.ReportedFailures, sources_.failures);
  EXPECT_EQ(changes_.count, 1);
  BackupStatistics1 fresh;
  fresh.dateBackupSessionStart = DateTime::Now();
  EXPECT_EQ(sources_.live, fresh) << "the live statistics begin a new period";

  // The current cycle shows live figures; an older one keeps its own.
  sources_.failures.clear();
  history_.StartNewCycle();
  EXPECT_TRUE(Current().ReportedFailures.empty());
  // The two failures were stored in the cycle when it completed, so clearing the source does not
  // empty them once the cycle has moved to index 1.
  EXPECT_EQ(history_.GetCycle(1)->Record().ReportedFailures.size(), 2u);
}

TEST_F(History, KeepsTheHundredNewestCycles) {
  // The first cycle is the construction's; each is told apart by when it began.
  for (int started = 1; started <= 101; ++started) {
    history_.MarkActive();
    clock_.AdvanceSeconds(1);
    // The construction's cycle and 100 new ones make 101, begun 0 to 100 seconds after the first.
    // The limit drops the one at 0, which leaves second 1 at index 99 and second 100 at index 0.
    if (started <= 100) history_.StartNewCycle();
  }
  ASSERT_EQ(history_.Count(), 100);
  const DateTime first = DateTime::FromUnix(1'700'000'000);
  EXPECT_EQ(history_.GetCycle(99)->Record().timeBegun, first.AddSeconds(1)) << "the oldest is gone";
  EXPECT_EQ(Current().timeBegun, first.AddSeconds(100));
}

TEST_F(History, ACompletedCycleIsFollowedByANewOneOnceADayAtMostEveryTwentyMinutes) {
  history_.MarkActive();
  history_.CompleteCycle(CycleStatus::Completed);
  clock_.AdvanceSeconds(86399);
  history_.OnStatusTick();
  EXPECT_EQ(sources_.newCycles, 0) << "a day has not passed since the cycle began";
  // This makes 86400 seconds since the cycle began. The tick one second earlier asked for nothing
  // and did not start the twenty-minute interval either, or this one would be held back.
  clock_.AdvanceSeconds(1);
  history_.OnStatusTick();
  EXPECT_EQ(sources_.newCycles, 1);
  clock_.AdvanceSeconds(20 * 60 - 1);
  history_.OnStatusTick();
  EXPECT_EQ(sources_.newCycles, 1) << "twenty minutes have not passed since the last check";
  clock_.AdvanceSeconds(1);
  history_.OnStatusTick();
  // The completed cycle is still the current one, as nothing here starts another, so the request
  // is repeated once the interval is over.
  EXPECT_EQ(sources_.newCycles, 2);
}

class FastHistory : public History {
 protected:
  FastHistory() : History(true) {}
};

TEST_F(FastHistory, TheTestModeWaitsThirtySecondsAndNoInterval) {
  history_.MarkActive();
  // The cycle is aborted here and completed in the test above; both kinds are followed by a new
  // one.
  history_.CompleteCycle(CycleStatus::Aborted);
  clock_.AdvanceSeconds(29);
  history_.OnStatusTick();
  EXPECT_EQ(sources_.newCycles, 0);
  clock_.AdvanceSeconds(1);
  history_.OnStatusTick();
  // A second tick at the same moment asks again, which shows that no interval applies in this
  // mode.
  history_.OnStatusTick();
  EXPECT_EQ(sources_.newCycles, 2);
}

// The dispatchers, the status tick, the main loop and the user-interface
// link reach the history at once (the thread sanitizer build checks it).
TEST_F(History, TakesEveryCallerAtOnce) {
  sources_.done = 1;
  std::vector<std::thread> threads;
  threads.emplace_back([this] {
    for (int i = 0; i < 2000; ++i) history_.MarkActive();
  });
  threads.emplace_back([this] {
    for (int i = 0; i < 2000; ++i) history_.OnStatusTick();
  });
  threads.emplace_back([this] {
    // Three hundred new cycles go well past the limit, so the final count is 100 however the
    // threads interleave.
    for (int i = 0; i < 300; ++i) {
      history_.CompleteCycle(CycleStatus::Completed);
      history_.StartNewCycle();
    }
  });
  threads.emplace_back([this] {
    for (int i = 0; i < 2000; ++i) {
      // Indexes run from 0 to 119, past the limit, so null is a normal answer. The shared pointer
      // keeps a cycle alive while it is read, even if the history drops it meanwhile.
      if (auto cycle = history_.GetCycle(i % 120)) cycle->Record();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(history_.Count(), 100);
}

}  // namespace
