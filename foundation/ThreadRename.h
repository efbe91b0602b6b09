#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace Ostrel::ThreadUtils {

// Base of the engine's worker threads: a subclass supplies Run(), its owner
// calls StartThread().
//
// Lifetime: with `autoDelete` set (before StartThread) the object deletes
// itself after Run() returns and must not be touched by the owner once
// started. Otherwise the owner calls Join() and then deletes the object.
//
// An exception escaping Run() is reported (UncaughtExceptionReporter) and
// ends the thread normally: `running` is cleared and OnThreadExit() runs.
class ThreadRename {
 public:
  ThreadRename() = default;
  ThreadRename(const ThreadRename&) = delete;
  ThreadRename& operator=(const ThreadRename&) = delete;
  virtual ~ThreadRename();

  // The body run on the new thread: set `running`, OnThreadStart(), Run(),
  // clear `running`, OnThreadExit() as the very last action.
  virtual void ThreadMain();
  virtual void OnThreadStart() {}
  // Deletes the object when `autoDelete` is set.
  virtual void OnThreadExit();
  virtual void Run() = 0;

  // Creates the thread; false when the system refused.
  bool StartThread();
  // Waits for the thread to end. Not for autoDelete threads; harmless when
  // the thread was never started or already joined.
  void Join();

  bool autoDelete = false;
  std::atomic<bool> running{false};

 private:
  std::thread threadHandle;
  // Held by StartThread while it stores the handle, so that an autoDelete
  // thread cannot delete the object before StartThread is done with it.
  std::mutex startLock_;
};

}  // namespace Ostrel::ThreadUtils
