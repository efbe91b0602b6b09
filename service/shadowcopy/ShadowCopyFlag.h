#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace KeptoraNative {

// The flag that lets one shadow copy run at a time in the process. A caller
// takes it before asking for a copy and gives it back right after, before
// using the copy. Any thread.
class ShadowCopyFlag {
 public:
  // The process's flag. Never destroyed.
  static ShadowCopyFlag& Process();

  // Takes the flag when nobody holds it (compare-exchange 0 -> 1).
  bool TryTake();
  // Takes the flag, waiting while another thread holds it. `cancelled` is
  // asked whenever the flag is found held and about every 100 ms while
  // waiting; once it answers true the wait is given up and false returned.
  bool Take(const std::function<bool()>& cancelled);
  void Release();

 private:
  std::atomic<int> flag_{0};
  std::mutex lock_;  // only for waking waiters
  std::condition_variable released_;
};

// Holds a flag, when it could be taken, until the object goes.
class ShadowCopyTurn {
 public:
  ShadowCopyTurn(ShadowCopyFlag& flag, const std::function<bool()>& cancelled)
      : flag_(flag), held_(flag.Take(cancelled)) {}
  ~ShadowCopyTurn() {
    if (held_) flag_.Release();
  }
  ShadowCopyTurn(const ShadowCopyTurn&) = delete;
  ShadowCopyTurn& operator=(const ShadowCopyTurn&) = delete;

  // False when the wait was cancelled: no copy may be made.
  bool held() const { return held_; }

 private:
  ShadowCopyFlag& flag_;
  bool held_;
};

}  // namespace KeptoraNative
