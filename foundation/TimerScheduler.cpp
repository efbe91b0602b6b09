/*
 * Keeps started timers in a map by id and repeatedly fires the one with the earliest due time, on
 * a thread of its own or inside Advance(). Both schedulers release lock_ around the callback, so
 * OnTimer() may itself add or remove timers. The threaded one records the running id in firing_,
 * which Remove() waits on, and uses changed_ both to wake its loop and to announce that a callback
 * ended.
 */
#include "foundation/TimerScheduler.h"

#include <system_error>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Timer.h"
#include "foundation/UncaughtExceptionReporter.h"

namespace Ostrel::Threading {

namespace {

void Fire(Timer* timer) {
  try {
    timer->OnTimer();
  } catch (...) {
    ThreadUtils::ReportUncaughtException(L"timer");
  }
}

}  // namespace

TimerScheduler& TimerScheduler::Default() {
  static auto* scheduler = new ThreadTimerScheduler();  // never destroyed: timers run until exit
  return *scheduler;
}

ThreadTimerScheduler::~ThreadTimerScheduler() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint32_t ThreadTimerScheduler::Add(Timer* timer, uint32_t periodMs) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return 0;
    }
  }
  uint32_t id = nextId_++;
  // 0 is skipped when the counter wraps, because it means a failed Add and, in firing_, that no
  // callback is running.
  if (nextId_ == 0) nextId_ = 1;
  auto period = std::chrono::milliseconds(periodMs == 0 ? 1 : periodMs);
  entries_[id] = Entry{timer, period, std::chrono::steady_clock::now() + period};
  changed_.notify_all();
  return id;
}

void ThreadTimerScheduler::Remove(uint32_t id) {
  std::unique_lock<std::mutex> hold(lock_);
  entries_.erase(id);
  // On the scheduler's own thread the running callback is the caller, so waiting for it to end
  // would never finish.
  if (std::this_thread::get_id() != thread_.get_id()) {
    changed_.wait(hold, [&] { return firing_ != id; });
  }
  changed_.notify_all();
}

void ThreadTimerScheduler::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    auto earliest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (earliest == entries_.end() || it->second.due < earliest->second.due) earliest = it;
    }
    if (earliest == entries_.end()) {
      changed_.wait(hold);
      continue;
    }
    TimePoint due = earliest->second.due;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(hold, due);
      continue;  // entries may have changed meanwhile
    }
    uint32_t id = earliest->first;
    Timer* timer = earliest->second.timer;
    firing_ = id;
    hold.unlock();
    Fire(timer);
    hold.lock();
    firing_ = 0;
    // Looked up again, since the callback may have removed its own entry while the lock was
    // released.
    auto it = entries_.find(id);
    if (it != entries_.end()) {
      auto now = std::chrono::steady_clock::now();
      it->second.due += it->second.period;
      // With a 1000 ms period due at 5000, a callback ending at 5300 leaves 6000; one ending at
      // 6200 moves the next tick to 7200.
      if (it->second.due <= now) it->second.due = now + it->second.period;
    }
    changed_.notify_all();
  }
}

uint32_t ManualTimerScheduler::Add(Timer* timer, uint32_t periodMs) {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t id = nextId_++;
  // A period of 0 would leave the due time unmoved, and Advance() would never end.
  int64_t period = periodMs == 0 ? 1 : periodMs;
  entries_[id] = Entry{timer, period, nowMs_ + period};
  return id;
}

void ManualTimerScheduler::Remove(uint32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.erase(id);
}

size_t ManualTimerScheduler::ActiveCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

void ManualTimerScheduler::Advance(std::chrono::milliseconds by) {
  std::unique_lock<std::mutex> hold(lock_);
  const int64_t target = nowMs_ + by.count();
  for (;;) {
    auto earliest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (earliest == entries_.end() || it->second.dueMs < earliest->second.dueMs) earliest = it;
    }
    if (earliest == entries_.end() || earliest->second.dueMs > target) break;
    int64_t due = earliest->second.dueMs;
    if (clock_ != nullptr) clock_->AdvanceMilliseconds(due - nowMs_);
    nowMs_ = due;
    // Moved on before the lock is released, as the callback may remove this entry and invalidate
    // the iterator. With a 1000 ms timer added at 0, Advance(2500) fires at 1000 and 2000 and
    // stops at 2500.
    earliest->second.dueMs += earliest->second.periodMs;
    Timer* timer = earliest->second.timer;
    hold.unlock();
    Fire(timer);
    hold.lock();
  }
  if (clock_ != nullptr) clock_->AdvanceMilliseconds(target - nowMs_);
  nowMs_ = target;
}

}  // namespace Ostrel::Threading
