/*
 * Runs one table of server delays and throttle levels through ThrottleDelayMs, where low levels
 * raise short delays: 2000 at level 0 becomes 60000, but 70000 stays.
 */
#include "upload/ThrottleDelay.h"

#include <gtest/gtest.h>

namespace {

using KeptoraNative::Model::ThrottleDelayMs;

TEST(ThrottleDelay, EachLevelBoundsTheServersDelay) {
  struct Case {
    int32_t delay;
    int32_t level;
    int32_t expected;
  };
  // At level 5 half is expected, rounded down: 3 gives 1.
  const Case cases[] = {
      {2000, 0, 60000}, {70000, 0, 70000}, {2000, 1, 30000}, {2000, 2, 5000}, {6000, 2, 6000},
      {1000, 3, 1500},  {500, 4, 1000},    {3, 5, 1},        {2001, 5, 1000}, {2000, 99, 2000},
      {2000, -1, 2000}, {0, 6, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrottleDelayMs(c.delay, c.level, false), c.expected) << c.delay << " at level " << c.level;
    EXPECT_EQ(ThrottleDelayMs(c.delay, c.level, true), 0) << "no pause when running very fast";
  }
}

}  // namespace
