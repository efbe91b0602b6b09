#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Ostrel::Threading {

class TimerScheduler;

// Periodic timer base: a subclass supplies OnTimer(), which runs on the
// scheduler's thread every `periodMs` once Start() is called, never
// concurrently with itself. Set `periodMs` before Start(). Owners call Stop()
// before destroying the object; after Stop() returns OnTimer() is neither
// running nor called again (unless Stop() was called from OnTimer() itself).
class Timer {
 public:
  // The scheduler must outlive the timer; the default is the process-wide one.
  explicit Timer(TimerScheduler& scheduler);
  Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  virtual ~Timer();

  virtual void OnTimer() = 0;

  // Requests the process's timer period on the first start of any timer,
  // then schedules this timer. `timerId` stays 0 when scheduling failed.
  // Start and Stop may be called from any thread, also at once: a timer is
  // scheduled at most once.
  void Start();
  void Stop();

  // How many times the process-wide period request was made (at most 1).
  static int PeriodRequestCount();

  std::atomic<uint32_t> timerId{0};  // 0 while stopped
  uint32_t periodMs = 1000;

 private:
  TimerScheduler& scheduler_;
  // Makes Start's check and scheduling one step. Not held while Stop waits
  // for a running callback, which may itself call Stop.
  std::mutex startLock_;
};

}  // namespace Ostrel::Threading
