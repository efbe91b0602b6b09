#include "foundation/Timer.h"

#include <atomic>

#include "foundation/TimerScheduler.h"

namespace Ostrel::Threading {

namespace {

// The one-time request for a 1000 ms system timer period. Linux timers need
// no such request; the flag keeps the rule that it happens once per process,
// before the first timer starts, and is never released.
std::atomic<bool> g_periodRequested{false};
std::atomic<int> g_periodRequests{0};

void RequestTimerPeriodOnce() {
  if (!g_periodRequested.exchange(true)) g_periodRequests.fetch_add(1);
}

}  // namespace

Timer::Timer(TimerScheduler& scheduler) : scheduler_(scheduler) {}

Timer::Timer() : Timer(TimerScheduler::Default()) {}

Timer::~Timer() { Stop(); }

void Timer::Start() {
  RequestTimerPeriodOnce();
  std::lock_guard<std::mutex> hold(startLock_);
  if (timerId != 0) return;
  timerId = scheduler_.Add(this, periodMs);
}

void Timer::Stop() {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(startLock_);
    id = timerId.exchange(0);
  }
  if (id != 0) scheduler_.Remove(id);
}

int Timer::PeriodRequestCount() { return g_periodRequests.load(); }

}  // namespace Ostrel::Threading
