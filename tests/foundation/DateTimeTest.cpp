#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "foundation/DateTime.h"

namespace {

using KeptoraNative::Utility::Clock;
using KeptoraNative::Utility::DateTime;
using KeptoraNative::Utility::ManualClock;
using KeptoraNative::Utility::ScopedClock;

TEST(DateTime, UsesTheFileTimeScale) {
  EXPECT_EQ(DateTime::FromUnix(0).Raw(), 116444736000000000);
  EXPECT_EQ(DateTime::FromUnix(1, 500).Raw(), 116444736000000000 + 10'000'000 + 5);
  EXPECT_EQ(DateTime::FromUnix(-1).ToUnixSeconds(), -1);
  EXPECT_EQ(DateTime(DateTime::kUnixEpochTicks - 1).ToUnixSeconds(), -1) << "rounds toward the past";
  EXPECT_EQ(DateTime::FromUnix(1'700'000'000).ToUnixSeconds(), 1'700'000'000);
  EXPECT_FALSE(DateTime().IsSet());
  DateTime t = DateTime::FromUnix(100);
  EXPECT_EQ(t.AddSeconds(10).SecondsSince(t), 10);
  EXPECT_EQ(t.AddTicks(9'999'999).SecondsSince(t), 0) << "whole seconds, truncated";
  EXPECT_LT(t, t.AddTicks(1));
}

TEST(Clock, TestsSetAndAdvanceTheEngineClock) {
  DateTime real = DateTime::Now();
  EXPECT_GT(real.ToUnixSeconds(), 1'700'000'000);
  ManualClock manual(DateTime::FromUnix(1000));
  {
    ScopedClock use(manual);
    EXPECT_EQ(DateTime::Now(), DateTime::FromUnix(1000));
    manual.AdvanceSeconds(10);
    EXPECT_EQ(DateTime::Now(), DateTime::FromUnix(1010));
    manual.AdvanceMilliseconds(1500);
    EXPECT_EQ(DateTime::Now(), DateTime::FromUnix(1011, 500'000'000));
    manual.Set(DateTime::FromUnix(5));
    EXPECT_EQ(DateTime::Now(), DateTime::FromUnix(5));
  }
  EXPECT_GE(DateTime::Now(), real) << "the system clock is back";
}

}  // namespace
