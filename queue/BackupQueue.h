#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "foundation/SignalEventNotification.h"
#include "queue/NativeBackupQueueContainerTree.h"

namespace KeptoraNative::Model {

// A queue over a container tree, with notifications when it runs empty and
// whenever a path in it changes. Any thread; the tree locks itself.
class BackupQueue {
 public:
  using PathObserver = Ostrel::SignalEventNotification1<std::wstring>;

  virtual ~BackupQueue() = default;

  void Add(const FileQueueInfo& info);
  // Add, unless the queue already holds a file at the path (then nothing
  // changes). A folder of that name gives way to the file.
  bool AddIfAbsent(const FileQueueInfo& info);
  void Update(const FileQueueInfo& info);
  // Update only while the file is still in the queue; false when it is not.
  bool UpdateIfPresent(const FileQueueInfo& info);
  void Remove(const std::wstring& path);
  bool Get(const std::wstring& path, FileQueueInfo* info) { return tree.Get(path, info); }
  // Multiplies the file's priority by `factor` when it is in the queue.
  void MultiplyPriority(const std::wstring& path, double factor);

  virtual void OnFilesAdded() { emptyNotified = false; }

  NativeBackupQueueContainerTree tree;
  // The queue-empty notification has been raised since the queue last held a file.
  std::atomic<bool> emptyNotified{false};
  Ostrel::EventSource<Ostrel::SignalEventNotification0> emptyListeners;
  Ostrel::EventSource<PathObserver> changeListeners;

 protected:
  void NotifyEmptyOnce();
};

// The pending queue: dispatchers wait on it for files.
class BackupQueueSignalled : public BackupQueue {
 public:
  void OnFilesAdded() override;
  // The first file (left in the queue); waits while the queue is empty,
  // raising the queue-empty notification once. False once `stopped`, or
  // once `giveUp` (the caller's own stop; set fileAddedEvent with it) is set.
  bool WaitNext(FileQueueInfo* info, const std::atomic<bool>* giveUp = nullptr);
  // The first file that `take` accepts (it claims the file for its caller),
  // in the queue's order; while the queue holds none it accepts, waits as
  // WaitNext does.
  bool WaitNextTaken(FileQueueInfo* info, const std::function<bool(const FileQueueInfo&)>& take,
                     const std::atomic<bool>* giveUp = nullptr);

  // Waits until the queue holds more than `count` files, for at most
  // `timeout`, or until `giveUp` is set (call WakeGrowthWaiters after
  // setting it). True when the queue holds more. Any number of threads may
  // wait; an addition wakes them all.
  bool WaitForMoreThan(int64_t count, std::chrono::milliseconds timeout, const std::atomic<bool>* giveUp);
  void WakeGrowthWaiters();
  // How many threads wait in WaitForMoreThan now.
  int GrowthWaiters() const;

  Ostrel::Threading::ResetEvent fileAddedEvent{Ostrel::Threading::ResetEvent::Mode::Auto};
  std::atomic<bool> stopped{false};

 private:
  // The first file in the queue's order that `take` accepts, into `info`;
  // `empty` when the queue holds none.
  bool FirstTaken(FileQueueInfo* info, const std::function<bool(const FileQueueInfo&)>& take, bool* empty);

  mutable std::mutex growthLock_;
  std::condition_variable grown_;
  uint64_t additions_ = 0;   // guarded by growthLock_; any change wakes the waiters
  int growthWaiters_ = 0;    // guarded by growthLock_
};

}  // namespace KeptoraNative::Model
