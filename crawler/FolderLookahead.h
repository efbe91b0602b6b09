#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawler/Drives.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// Looks up the files of the folder being crawled on a thread of its own,
// ahead of the crawler that queues them: the two halves of a crawl (the
// kernel's look-ups, the queue's bookkeeping) then take two cores instead of
// taking turns on one. A crawler that finds the file it needs not looked up
// yet takes the next ones itself rather than wait, so the look-ups share
// both threads. The crawler still queues every file of a folder before it
// marks the folder crawled, and in the listing's order.
class FolderLookahead {
 public:
  explicit FolderLookahead(Platform::FileSystem& fileSystem);
  // Ends the batch under way at its next file and joins the thread.
  ~FolderLookahead();
  FolderLookahead(const FolderLookahead&) = delete;
  FolderLookahead& operator=(const FolderLookahead&) = delete;

  // Starts looking up `paths`, files of `folder` (all in the file system's
  // form), in order. The batch before must have been ended.
  void Start(const std::string& folder, std::vector<std::string> paths);
  // The identity of the batch's path at `index`, once it is looked up; the
  // caller looks files up itself meanwhile, so it must have entered the
  // batch's folder if it wants them looked up by name.
  const FileIdentity& At(size_t index);
  // Ends the batch: on return the thread looks nothing more up for it.
  void End();

 private:
  void Run();

  Platform::FileSystem& fileSystem_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool handed_ = false;  // a batch waits for the thread; guarded by lock_
  bool busy_ = false;    // the thread works on a batch; guarded by lock_
  bool stop_ = false;    // guarded by lock_
  // Looks up the next file nobody has taken yet; false when none is left.
  bool LookUpNext();

  // The batch: written by Start while the thread is idle. A file is looked
  // up by whoever takes its index from next_; results_[i] is that one's
  // until ready_[i] is set.
  std::string folder_;
  std::vector<std::string> paths_;
  std::vector<FileIdentity> results_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> waiting_{false};  // the crawler sleeps for a result
  std::thread thread_;
};

}  // namespace KeptoraNative
