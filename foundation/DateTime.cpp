#include "foundation/DateTime.h"

#include "foundation/Clock.h"

namespace KeptoraNative::Utility {

DateTime DateTime::Now() { return Clock::Current().Now(); }

DateTime DateTime::FromUnix(int64_t seconds, int32_t nanoseconds) {
  return DateTime(kUnixEpochTicks + seconds * kTicksPerSecond + nanoseconds / 100);
}

int64_t DateTime::ToUnixSeconds() const {
  int64_t ticks = timeRaw_ - kUnixEpochTicks;
  int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace KeptoraNative::Utility
