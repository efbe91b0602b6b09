#include "queue/BackupQueue.h"

#include <vector>

#include "foundation/DiagnosticLog.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Model {

void BackupQueue::NotifyEmptyOnce() {
  if (!emptyNotified.exchange(true)) emptyListeners.Fire();
}

void BackupQueue::Add(const FileQueueInfo& info) {
  emptyNotified = false;
  tree.Put(info);
  OnFilesAdded();
  changeListeners.Fire(info.Path());
}

bool BackupQueue::AddIfAbsent(const FileQueueInfo& info) {
  if (!tree.PutIfAbsent(info)) return false;
  emptyNotified = false;
  OnFilesAdded();
  changeListeners.Fire(info.Path());
  return true;
}

void BackupQueue::Update(const FileQueueInfo& info) {
  tree.Put(info);
  OnFilesAdded();
  changeListeners.Fire(info.Path());
}

bool BackupQueue::UpdateIfPresent(const FileQueueInfo& info) {
  if (!tree.PutIfPresent(info)) return false;
  OnFilesAdded();
  changeListeners.Fire(info.Path());
  return true;
}

void BackupQueue::Remove(const std::wstring& path) {
  tree.Remove(path);
  if (tree.IsEmpty()) NotifyEmptyOnce();
  changeListeners.Fire(path);
}

void BackupQueue::MultiplyPriority(const std::wstring& path, double factor) {
  FileQueueInfo info;
  if (!tree.Get(path, &info)) return;
  info.priority = static_cast<float>(info.priority * factor);
  Update(info);
}

void BackupQueueSignalled::OnFilesAdded() {
  BackupQueue::OnFilesAdded();
  WakeGrowthWaiters();
  fileAddedEvent.Set();
}

void BackupQueueSignalled::WakeGrowthWaiters() {
  {
    std::lock_guard<std::mutex> hold(growthLock_);
    ++additions_;
  }
  grown_.notify_all();
}

int BackupQueueSignalled::GrowthWaiters() const {
  std::lock_guard<std::mutex> hold(growthLock_);
  return growthWaiters_;
}

bool BackupQueueSignalled::WaitForMoreThan(int64_t count, std::chrono::milliseconds timeout,
                                           const std::atomic<bool>* giveUp) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto givenUp = [&] { return stopped || (giveUp != nullptr && *giveUp); };
  std::unique_lock<std::mutex> hold(growthLock_);
  ++growthWaiters_;
  bool more = false;
  for (;;) {
    // The addition count is read before the queue is: an addition after
    // the look changes it, so the wait below cannot miss it.
    const uint64_t seen = additions_;
    hold.unlock();
    more = tree.Count() > count;
    hold.lock();
    if (more || givenUp()) break;
    if (!grown_.wait_until(hold, deadline, [&] { return additions_ != seen; })) break;
  }
  --growthWaiters_;
  return more;
}

bool BackupQueueSignalled::WaitNextTaken(FileQueueInfo* info, const std::function<bool(const FileQueueInfo&)>& take,
                                         const std::atomic<bool>* giveUp) {
  while (!stopped && (giveUp == nullptr || !*giveUp)) {
    bool empty = true;
    try {
      if (FirstTaken(info, take, &empty)) return true;
    } catch (const std::exception& e) {
      DiagnosticLog::Instance().Write(L"Error fetching next file to backup" + Ostrel::Text::Utf8ToWide(e.what()));
    }
    if (empty) NotifyEmptyOnce();
    // Every file queued is another worker's: one of them may come back
    // (a failure, a stop) or a new one come.
    fileAddedEvent.WaitFor(std::chrono::milliseconds(empty ? 1000 : 200));
  }
  return false;
}

bool BackupQueueSignalled::FirstTaken(FileQueueInfo* info, const std::function<bool(const FileQueueInfo&)>& take,
                                      bool* empty) {
  // Always from the head: the files ahead of a worker are the few the
  // others hold, and a walk on from a file that has just left would pass
  // over the others of its priority.
  std::vector<FileQueueInfo> head;
  for (int64_t want = 16;; want *= 4) {
    head.clear();
    tree.GetRangeAfter(0, L"", want, &head);
    *empty = head.empty();
    for (FileQueueInfo& next : head) {
      if (take(next)) {
        *info = std::move(next);
        return true;
      }
    }
    if (static_cast<int64_t>(head.size()) < want) return false;
  }
}

bool BackupQueueSignalled::WaitNext(FileQueueInfo* info, const std::atomic<bool>* giveUp) {
  while (!stopped && (giveUp == nullptr || !*giveUp)) {
    try {
      if (tree.GetFirst(info)) return true;
    } catch (const std::exception& e) {
      DiagnosticLog::Instance().Write(L"Error fetching next file to backup" + Ostrel::Text::Utf8ToWide(e.what()));
    }
    NotifyEmptyOnce();
    fileAddedEvent.WaitFor(std::chrono::milliseconds(1000));
  }
  return false;
}

}  // namespace KeptoraNative::Model
