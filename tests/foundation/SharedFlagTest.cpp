#include "foundation/SharedFlag.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A console key flips a switch while workers read it; flips from several
// threads must all count.
TEST(SharedFlag, FlipsFromManyThreadsAllCount) {
  Ostrel::SharedFlag flag;
  std::vector<std::thread> flippers;
  for (int t = 0; t < 4; ++t) {
    flippers.emplace_back([&flag] {
      for (int i = 0; i < 10001; ++i) flag.Toggle();
    });
  }
  for (auto& flipper : flippers) flipper.join();
  EXPECT_FALSE(flag) << "40004 flips bring it back";
  Ostrel::SharedFlag copy = flag;
  flag = true;
  EXPECT_TRUE(flag);
  EXPECT_FALSE(copy) << "a copy takes the value, not the flag";
}

}  // namespace
