/*
 * Blocks threads on a flag guarded by one mutex; waiters test the flag as their predicate, so a
 * Set() made before the wait is not lost and spurious wake-ups are ignored.
 */
#include "foundation/ResetEvent.h"

namespace Ostrel::Threading {

void ResetEvent::Set() {
  std::lock_guard<std::mutex> hold(lock_);
  set_ = true;
  if (mode_ == Mode::Manual) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void ResetEvent::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  set_ = false;
}

bool ResetEvent::IsSet() const {
  std::lock_guard<std::mutex> hold(lock_);
  return set_;
}

void ResetEvent::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return set_; });
  // Cleared under the same lock that saw it set, so one Set() releases a single waiter.
  if (mode_ == Mode::Auto) set_ = false;
}

bool ResetEvent::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!changed_.wait_for(hold, timeout, [this] { return set_; })) return false;
  if (mode_ == Mode::Auto) set_ = false;
  return true;
}

}  // namespace Ostrel::Threading
