#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crawler/Drives.h"
#include "foundation/PathRules.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// The file system's form of the file `name` listed in `nativeDir`: joined
// as bytes, which spares a conversion per file, except under the other
// system's rules, which are applied to the converted path.
std::string NativePathIn(const PathRules& rules, const std::string& nativeDir, const std::string& name);

// Lists folders and looks their files up on a thread of its own, ahead of
// the crawler that queues them: the two halves of a crawl (the kernel's
// listings and look-ups, the queue's bookkeeping) then take two cores
// instead of taking turns on one. The crawler hands over the folder it
// expects next while it queues the files of the one before, so that the
// thread lists it meanwhile. A crawler that finds the file it needs not
// looked up yet takes the next ones itself rather than wait. The crawler
// still queues every file of a folder before it marks the folder crawled,
// and in the listing's order: a folder handed ahead is only read early.
class FolderLookahead {
 public:
  // A folder's entries; none when it could not be listed (`status` says
  // why).
  struct Listing {
    Platform::Status status = Platform::Status::Ok();
    std::vector<Platform::DirEntry> entries;
  };

  FolderLookahead(Platform::FileSystem& fileSystem, const PathRules& rules);
  // Ends the batches under way at their next file and joins the thread.
  ~FolderLookahead();
  FolderLookahead(const FolderLookahead&) = delete;
  FolderLookahead& operator=(const FolderLookahead&) = delete;

  // Begins the batch of `folder` (in the file system's form): its listing,
  // as the thread read it when `folder` was the one expected, else read
  // here; its regular files are looked up in the listing's order. The
  // batch before must have been ended. The listing stays until End().
  const Listing& Begin(const std::string& folder);
  // Hands the thread `folder`, the one expected after the current batch:
  // it lists the folder before it looks up the rest of the current batch's
  // files, and the folder's own files after them. A later Begin for
  // another folder drops it.
  void Expect(const std::string& folder);
  // The identity of the current batch's regular file number `index` (in
  // the listing's order), once it is looked up.
  const FileIdentity& At(size_t index);
  // Ends the current batch: its files not looked up yet never are.
  void End();

  // Folders listed on the thread and on the caller's, for the tests.
  size_t ListedAhead() const { return listedAhead_; }
  size_t ListedHere() const { return listedHere_; }

 private:
  // One folder's listing and look-ups, shared by the two threads: a file
  // is looked up by whoever takes its index from `next`; `results[i]` is
  // that one's until `ready[i]` is set.
  struct Batch {
    std::string folder;
    Listing listing;
    std::atomic<bool> listed{false};  // set under lock_ once the fields below stand
    std::vector<std::string> paths;
    std::vector<FileIdentity> results;
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> cancel{false};
  };

  void Run();
  // Lists `batch`'s folder, counting it in `listings`.
  void List(Batch& batch, std::atomic<size_t>& listings);
  // Cancels the batch handed ahead, if any, and takes it back from the
  // thread's list.
  void DropExpected();
  // Lists the first batch handed that is not listed yet, if any.
  void ListExpected();
  // Looks up the next file of `batch` nobody has taken yet; false when
  // none is left.
  bool LookUpNext(Batch& batch);

  Platform::FileSystem& fileSystem_;
  const PathRules& rules_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Batch>> handed_;  // for the thread, in order; guarded by lock_
  bool stop_ = false;                          // guarded by lock_
  std::atomic<bool> waiting_{false};           // the crawler sleeps for a result
  std::atomic<bool> listWanted_{false};        // a batch handed waits for its listing
  // The caller's: the batch it works on, the one it expects next.
  std::shared_ptr<Batch> current_;
  std::shared_ptr<Batch> expected_;
  // The current batch's folder, once the caller has looked files up in it.
  std::unique_ptr<Platform::FolderScope> callerEntered_;
  std::atomic<size_t> listedAhead_{0};
  std::atomic<size_t> listedHere_{0};
  std::thread thread_;
};

}  // namespace KeptoraNative
