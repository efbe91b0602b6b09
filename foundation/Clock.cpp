/*
 * Serves the current time through one process-wide pointer, falling back to the system clock while
 * it is null. Each ScopedClock remembers the pointer it replaced, so nested ones must end in
 * reverse order of creation.
 */
#include "foundation/Clock.h"

#include <chrono>

namespace KeptoraNative::Utility {

namespace {

SystemClock& TheSystemClock() {
  static auto* clock = new SystemClock();  // never destroyed: used until exit
  return *clock;
}

std::atomic<Clock*> g_current{nullptr};

}  // namespace

DateTime SystemClock::Now() const {
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // One tick is 100 ns, so 1.5 s after 1970 counts as 15,000,000 before the offset is added.
  auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(sinceEpoch);
  return DateTime(DateTime::kUnixEpochTicks + ticks.count());
}

Clock& Clock::Current() {
  Clock* clock = g_current.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : TheSystemClock();
}

void Clock::SetCurrent(Clock* clock) { g_current.store(clock, std::memory_order_release); }

ScopedClock::ScopedClock(Clock& clock) : previous_(g_current.load()) { Clock::SetCurrent(&clock); }

ScopedClock::~ScopedClock() { Clock::SetCurrent(previous_); }

}  // namespace KeptoraNative::Utility
