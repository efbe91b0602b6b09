#pragma once

#include <compare>
#include <cstdint>

#include "platform/FileSystem.h"

namespace KeptoraNative::Utility {

// Calendar fields of a time in UTC (proleptic Gregorian calendar).
struct CivilTime {
  int64_t year = 1601;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// A point in time as a signed count of 100-nanosecond ticks since
// 1601-01-01 UTC; 0 means "not set". Plain value, any thread.
class DateTime {
 public:
  static constexpr int64_t kTicksPerSecond = 10'000'000;
  static constexpr int64_t kTicksPerMillisecond = 10'000;
  // Ticks from 1601-01-01 to 1970-01-01.
  static constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;

  constexpr DateTime() = default;
  constexpr explicit DateTime(int64_t timeRaw) : timeRaw_(timeRaw) {}

  // The current time of the engine's clock (see Clock).
  static DateTime Now();
  static DateTime FromUnix(int64_t seconds, int32_t nanoseconds = 0);
  static DateTime FromTimeSpec(const Platform::TimeSpec& time) {
    return FromUnix(time.seconds, time.nanoseconds);
  }

  constexpr int64_t Raw() const { return timeRaw_; }
  constexpr bool IsSet() const { return timeRaw_ != 0; }

  // Whole seconds since the Unix epoch (rounded toward negative infinity).
  int64_t ToUnixSeconds() const;
  // The calendar fields in UTC, without any time-zone conversion.
  CivilTime ToCivilUtc() const;

  constexpr DateTime AddTicks(int64_t ticks) const { return DateTime(timeRaw_ + ticks); }
  constexpr DateTime AddSeconds(int64_t seconds) const { return AddTicks(seconds * kTicksPerSecond); }
  // (this - earlier) in whole seconds, truncated toward zero.
  constexpr int64_t SecondsSince(DateTime earlier) const {
    return (timeRaw_ - earlier.timeRaw_) / kTicksPerSecond;
  }

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  int64_t timeRaw_ = 0;
};

}  // namespace KeptoraNative::Utility
