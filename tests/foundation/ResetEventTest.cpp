#include "foundation/ResetEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Ostrel::Threading::ResetEvent;
using namespace std::chrono_literals;

TEST(ResetEvent, ManualResetReleasesEveryWaiterAndStaysSet) {
  ResetEvent event(ResetEvent::Mode::Manual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] {
    event.Wait();
    ++released;
  });
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.WaitFor(0ms));
  event.Reset();
  EXPECT_FALSE(event.WaitFor(1ms));
}

TEST(ResetEvent, AutoResetReleasesOneWaiterPerSet) {
  ResetEvent event(ResetEvent::Mode::Auto, true);
  EXPECT_TRUE(event.WaitFor(0ms));
  EXPECT_FALSE(event.IsSet()) << "the wait consumed the signal";
  event.Set();
  event.Set();  // signals do not accumulate
  EXPECT_TRUE(event.WaitFor(0ms));
  EXPECT_FALSE(event.WaitFor(1ms));
}

}  // namespace
