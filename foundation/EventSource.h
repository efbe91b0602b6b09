#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Ostrel {

// One event: an ordered list of observers (not owned) of interface
// `Observer`. Fire() calls every observer's Notify() synchronously, in
// subscription order, holding the source's lock for the whole delivery, so
// deliveries on one source never overlap and a subscription waits for a
// running delivery. An observer may fire other sources but must neither fire
// nor subscribe to the source that is notifying it. Observers are never
// removed and must outlive the source. Any thread.
template <class Observer>
class EventSource {
 public:
  EventSource() = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  void Subscribe(Observer* observer) {
    std::lock_guard<std::mutex> hold(lock_);
    observers_.push_back(observer);
  }

  template <class... Args>
  void Fire(const Args&... args) {
    std::lock_guard<std::mutex> hold(lock_);
    deliveringThread_.store(std::this_thread::get_id());
    for (Observer* observer : observers_) observer->Notify(args...);
    deliveringThread_.store(std::thread::id());
  }

  // True inside a delivery on the calling thread, i.e. while this thread
  // holds the source's lock.
  bool IsFiringOnThisThread() const { return deliveringThread_.load() == std::this_thread::get_id(); }

 private:
  mutable std::mutex lock_;
  std::vector<Observer*> observers_;  // guarded by lock_
  std::atomic<std::thread::id> deliveringThread_{};
};

}  // namespace Ostrel
