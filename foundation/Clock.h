#pragma once

#include <atomic>

#include "foundation/DateTime.h"

namespace KeptoraNative::Utility {

// The engine's source of "now". Every rule that compares with the current
// time asks Clock::Current(), so tests can set and advance time instead of
// waiting. Implementations are safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() const = 0;

  // The clock in use: the system clock unless a test installed another.
  static Clock& Current();
  // Installs `clock` (not owned; nullptr restores the system clock).
  static void SetCurrent(Clock* clock);
};

// Wall time in UTC.
class SystemClock final : public Clock {
 public:
  DateTime Now() const override;
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(DateTime start = DateTime::FromUnix(1'700'000'000)) : now_(start.Raw()) {}

  DateTime Now() const override { return DateTime(now_.load()); }
  void Set(DateTime time) { now_.store(time.Raw()); }
  void AdvanceTicks(int64_t ticks) { now_.fetch_add(ticks); }
  void AdvanceSeconds(int64_t seconds) { AdvanceTicks(seconds * DateTime::kTicksPerSecond); }
  void AdvanceMilliseconds(int64_t ms) { AdvanceTicks(ms * DateTime::kTicksPerMillisecond); }

 private:
  std::atomic<int64_t> now_;
};

// Installs a clock for the lifetime of the object and restores the previous
// one afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace KeptoraNative::Utility
