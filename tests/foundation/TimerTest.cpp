/*
 * Checks periodic timers against three schedulers. The manual one moves a clock by hand, so tick
 * times can be compared exactly. The threaded one runs in real time and shows that callbacks do
 * not overlap, that a throwing callback keeps its timer, and that Stop may be called from within a
 * callback. The third, defined near the end, holds callers inside Add to catch two Starts racing
 * each other. A timer has a nonzero id from Start until Stop, which sets it back to 0.
 */
#include "foundation/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/ResetEvent.h"
#include "foundation/TimerScheduler.h"
#include "foundation/UncaughtExceptionReporter.h"

namespace {

using KeptoraNative::Utility::DateTime;
using KeptoraNative::Utility::ManualClock;
using Ostrel::Threading::ManualTimerScheduler;
using Ostrel::Threading::ResetEvent;
using Ostrel::Threading::ThreadTimerScheduler;
using Ostrel::Threading::Timer;
using namespace std::chrono_literals;

class TickLog : public Timer {
 public:
  TickLog(Ostrel::Threading::TimerScheduler& scheduler, uint32_t period, ManualClock* clock = nullptr)
      : Timer(scheduler), clock_(clock) {
    periodMs = period;
  }
  // Stops here and not in the base class, because OnTimer uses members of this class that are gone
  // by the time a base destructor runs.
  ~TickLog() override { Stop(); }
  void OnTimer() override { ticks.push_back(clock_ ? clock_->Now().ToUnixSeconds() : 0); }
  std::vector<int64_t> ticks;

 private:
  ManualClock* clock_;
};

TEST(Timer, FiresEveryPeriodUntilStopped) {
  ManualClock clock(DateTime::FromUnix(0));
  ManualTimerScheduler scheduler(&clock);
  TickLog watch(scheduler, 10000, &clock);
  TickLog fast(scheduler, 4000, &clock);
  EXPECT_EQ(watch.timerId, 0u);
  watch.Start();
  fast.Start();
  EXPECT_NE(watch.timerId, 0u);
  EXPECT_NE(watch.timerId, fast.timerId);

  scheduler.Advance(35s);
  // In 35 seconds a period of 10 s fits three times and one of 4 s eight times, the last at 32.
  // The clock stands at each due time while the callback runs, not at the end of the advance.
  EXPECT_EQ(watch.ticks, (std::vector<int64_t>{10, 20, 30})) << "each tick sees its own time";
  EXPECT_EQ(fast.ticks, (std::vector<int64_t>{4, 8, 12, 16, 20, 24, 28, 32}));
  EXPECT_EQ(clock.Now().ToUnixSeconds(), 35);

  watch.Stop();
  EXPECT_EQ(watch.timerId, 0u);
  scheduler.Advance(20s);
  EXPECT_EQ(watch.ticks.size(), 3u);
  EXPECT_EQ(scheduler.ActiveCount(), 1u);
}

TEST(Timer, ThePeriodIsRequestedOnceForTheWholeProcess) {
  ManualTimerScheduler scheduler;
  TickLog a(scheduler, 1000), b(scheduler, 1000);
  a.Start();
  b.Start();
  a.Stop();
  a.Start();
  // Three Starts by two timers still count as one request. The count belongs to the class, so the
  // result does not depend on which tests ran earlier.
  EXPECT_EQ(Timer::PeriodRequestCount(), 1);
}

class Busy : public Timer {
 public:
  explicit Busy(Ostrel::Threading::TimerScheduler& scheduler) : Timer(scheduler) { periodMs = 1; }
  ~Busy() override { Stop(); }
  void OnTimer() override {
    // The increment returns the new count, so a callback that overlapped another would see 2 here.
    int now = ++inside;
    if (now > maxInside) maxInside = now;
    std::this_thread::sleep_for(2ms);  // longer than the period
    if (++ticks == 20) twenty.Set();
    --inside;
  }
  std::atomic<int> inside{0}, maxInside{0}, ticks{0};
  ResetEvent twenty{ResetEvent::Mode::Manual};
};

TEST(ThreadTimerScheduler, TicksRepeatedlyAndNeverOverlapsItself) {
  ThreadTimerScheduler scheduler;
  Busy timer(scheduler);
  timer.Start();
  ASSERT_TRUE(timer.twenty.WaitFor(10s));
  timer.Stop();
  int afterStop = timer.ticks;
  EXPECT_EQ(timer.inside, 0) << "Stop waits for a running callback";
  EXPECT_EQ(timer.maxInside, 1);
  std::this_thread::sleep_for(20ms);  // room for a stray tick, which must not come
  EXPECT_EQ(timer.ticks, afterStop);
}

TEST(ThreadTimerScheduler, AThrowingCallbackIsReportedAndTheTimerGoesOn) {
  struct Throwing : Timer {
    explicit Throwing(Ostrel::Threading::TimerScheduler& s) : Timer(s) { periodMs = 1; }
    ~Throwing() override { Stop(); }
    void OnTimer() override {
      if (++ticks == 3) third.Set();
      throw std::runtime_error("tick failed");
    }
    std::atomic<int> ticks{0};
    ResetEvent third{ResetEvent::Mode::Manual};
  };
  std::atomic<int> reports{0};
  Ostrel::ThreadUtils::SetUncaughtExceptionSink([&](const std::wstring& line) {
    if (line == L"Unhandled exception in timer: tick failed") ++reports;
  });
  {
    // The block ends the timer and then the scheduler before the sink is removed below.
    ThreadTimerScheduler scheduler;
    Throwing timer(scheduler);
    timer.Start();
    EXPECT_TRUE(timer.third.WaitFor(10s));
    timer.Stop();
  }
  Ostrel::ThreadUtils::SetUncaughtExceptionSink(nullptr);
  // The timer may tick again between the third event and Stop, so the exact number of reports is
  // not fixed.
  EXPECT_GE(reports, 3);
}

TEST(ThreadTimerScheduler, AStopFromInsideTheCallbackDoesNotDeadlock) {
  struct StopsItself : Timer {
    explicit StopsItself(Ostrel::Threading::TimerScheduler& s) : Timer(s) { periodMs = 1; }
    void OnTimer() override {
      // Stop waits for a running callback when another thread calls it; the same wait here would
      // be for this very callback and would never end.
      Stop();
      stopped.Set();
    }
    ResetEvent stopped{ResetEvent::Mode::Manual};
  };
  ThreadTimerScheduler scheduler;
  StopsItself timer(scheduler);
  timer.Start();
  EXPECT_TRUE(timer.stopped.WaitFor(10s));
}

}  // namespace

// A scheduler whose Add waits (boundedly) for a second caller, so that two
// Starts that both get past the "already running?" check are caught.
class RendezvousScheduler : public Ostrel::Threading::TimerScheduler {
 public:
  uint32_t Add(Timer*, uint32_t) override {
    std::unique_lock<std::mutex> hold(lock_);
    // The id is taken before the wait, during which adds_ can grow. Counting from 1 keeps it apart
    // from 0, the id of a stopped timer.
    const uint32_t id = ++adds_;
    ++active_;
    arrived_.notify_all();
    // The wait gives up the lock, so a second caller can get in. If only one Start reaches Add,
    // the wait runs out after 300 ms; if both do, adds_ becomes 2 and both go on at once.
    arrived_.wait_for(hold, 300ms, [&] { return adds_ >= 2; });
    return id;
  }
  void Remove(uint32_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    --active_;
  }
  int adds() {
    std::lock_guard<std::mutex> hold(lock_);
    return adds_;
  }
  int active() {
    std::lock_guard<std::mutex> hold(lock_);
    return active_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  int adds_ = 0;
  int active_ = 0;
};

TEST(Timer, StartsFromTwoThreadsAtOnceScheduleOneEntry) {
  RendezvousScheduler scheduler;
  TickLog timer(scheduler, 1000);
  std::thread other([&timer] { timer.Start(); });
  timer.Start();
  other.join();
  EXPECT_EQ(scheduler.adds(), 1);
  timer.Stop();
  // With two entries, the single Stop would remove one and leave the count at 1.
  EXPECT_EQ(scheduler.active(), 0) << "Stop leaves no entry behind";
}
