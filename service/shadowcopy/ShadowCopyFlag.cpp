#include "service/shadowcopy/ShadowCopyFlag.h"

#include <chrono>

namespace KeptoraNative {

ShadowCopyFlag& ShadowCopyFlag::Process() {
  static auto* flag = new ShadowCopyFlag();  // never destroyed: copies may run until exit
  return *flag;
}

bool ShadowCopyFlag::TryTake() {
  int expected = 0;
  return flag_.compare_exchange_strong(expected, 1);
}

bool ShadowCopyFlag::Take(const std::function<bool()>& cancelled) {
  for (;;) {
    if (TryTake()) return true;
    if (cancelled()) return false;
    // Woken at once by a release; the bound keeps the cancel check going.
    std::unique_lock<std::mutex> hold(lock_);
    released_.wait_for(hold, std::chrono::milliseconds(100), [this] { return flag_.load() == 0; });
  }
}

void ShadowCopyFlag::Release() {
  {
    // Under the lock, so that a waiter between its look at the flag and its
    // wait cannot miss the wake-up.
    std::lock_guard<std::mutex> hold(lock_);
    flag_.store(0);
  }
  released_.notify_all();
}

}  // namespace KeptoraNative
