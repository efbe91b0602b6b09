#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Ostrel::Threading {

// A signal that threads wait for. Manual reset: stays set until Reset(),
// releasing every waiter. Auto reset: Set() releases one waiter (or the next
// one to arrive) and clears itself. Any thread.
class ResetEvent {
 public:
  enum class Mode { Manual, Auto };

  explicit ResetEvent(Mode mode, bool initiallySet = false) : mode_(mode), set_(initiallySet) {}
  ResetEvent(const ResetEvent&) = delete;
  ResetEvent& operator=(const ResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  void Wait();
  // True when the event was set within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  const Mode mode_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool set_;  // guarded by lock_
};

}  // namespace Ostrel::Threading
