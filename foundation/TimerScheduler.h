#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace KeptoraNative::Utility {
class ManualClock;
}

namespace Ostrel::Threading {

class Timer;

// Runs the OnTimer() callbacks of started timers. Timers never call each
// other's callbacks concurrently on one scheduler: each scheduler delivers
// on one thread.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;

  // The process-wide scheduler with its own thread; never destroyed.
  static TimerScheduler& Default();

  // Schedules `timer` to fire every `periodMs`, first after one period.
  // Returns the timer's id (never 0), or 0 when it could not be scheduled.
  virtual uint32_t Add(Timer* timer, uint32_t periodMs) = 0;
  // Unschedules; when the callback is running on another thread, waits for
  // it to return. Unknown ids are ignored.
  virtual void Remove(uint32_t id) = 0;
};

// The real scheduler: one thread, started on the first Add, on the
// monotonic clock. A period that falls behind (a slow callback) is not
// caught up with a burst: the next tick comes one period after the late one.
class ThreadTimerScheduler final : public TimerScheduler {
 public:
  ThreadTimerScheduler() = default;
  ~ThreadTimerScheduler() override;

  uint32_t Add(Timer* timer, uint32_t periodMs) override;
  void Remove(uint32_t id) override;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    Timer* timer;
    std::chrono::milliseconds period;
    TimePoint due;
  };

  void Loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint32_t, Entry> entries_;  // guarded by lock_
  uint32_t nextId_ = 1;                // guarded by lock_
  uint32_t firing_ = 0;                // id whose callback is running; guarded by lock_
  bool quit_ = false;                  // guarded by lock_
  std::thread thread_;
};

// A scheduler for tests: time moves only through Advance(), which fires
// every due callback on the calling thread, in time order. When given a
// ManualClock it moves that clock along, so that code reading the engine's
// clock inside a callback sees the tick's time.
class ManualTimerScheduler final : public TimerScheduler {
 public:
  explicit ManualTimerScheduler(KeptoraNative::Utility::ManualClock* clock = nullptr) : clock_(clock) {}

  uint32_t Add(Timer* timer, uint32_t periodMs) override;
  void Remove(uint32_t id) override;

  void Advance(std::chrono::milliseconds by);
  size_t ActiveCount() const;

 private:
  struct Entry {
    Timer* timer;
    int64_t periodMs;
    int64_t dueMs;
  };

  mutable std::mutex lock_;
  std::map<uint32_t, Entry> entries_;  // guarded by lock_
  uint32_t nextId_ = 1;                // guarded by lock_
  int64_t nowMs_ = 0;                  // guarded by lock_
  KeptoraNative::Utility::ManualClock* clock_;
};

}  // namespace Ostrel::Threading
