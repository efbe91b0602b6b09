/*
 * Converts between Unix seconds, ticks and UTC calendar fields by integer arithmetic alone.
 * ToCivilUtc builds on ToUnixSeconds, and both round down so that times before 1970 fall in the
 * right second and day.
 */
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
  // Division truncates toward zero: one tick before 1970 gives 0, corrected here to -1.
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

CivilTime DateTime::ToCivilUtc() const {
  const int64_t unixSeconds = ToUnixSeconds();
  int64_t days = unixSeconds / 86400;
  int64_t secondsOfDay = unixSeconds % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  // Civil date from a day count.
  int64_t z = days + 719468;
  // Years start on March 1 here, which puts the leap day last. 1970-01-01 gives era 4, day 135080
  // of it, year 369, day of year 306 and mp 10, hence January 1.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilTime civil;
  civil.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
  civil.hour = static_cast<int>(secondsOfDay / 3600);
  civil.minute = static_cast<int>(secondsOfDay % 3600 / 60);
  civil.second = static_cast<int>(secondsOfDay % 60);
  // The remainder is -6 to 6, so adding 11 keeps it positive; day 0 gives 4.
  civil.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return civil;
}

}  // namespace KeptoraNative::Utility
