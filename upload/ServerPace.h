#pragma once

#include <atomic>
#include <cstdint>

namespace KeptoraNative::Model {

// The pause the server asks for between a client's requests: the "delay" of
// the last duplicate-check answer that carried one. The upload workers of a
// backup run share one, so that the sender made for each file starts at the
// server's pace instead of the initial guess: a file the prefetcher already
// asked about is uploaded without a check of its own and would otherwise
// never learn it. Any thread may read or learn.
class ServerPace {
 public:
  // The pace until the server's first answer.
  static constexpr int32_t kInitialDelayMs = 2000;

  int32_t DelayMs() const { return delayMs_.load(std::memory_order_relaxed); }
  // A negative delay leaves the pace as it was.
  void Learn(int32_t delayMs) {
    if (delayMs >= 0) delayMs_.store(delayMs, std::memory_order_relaxed);
  }

 private:
  std::atomic<int32_t> delayMs_{kInitialDelayMs};
};

}  // namespace KeptoraNative::Model
