#include "crawler/FolderLookahead.h"

#include "platform/Thread.h"

namespace KeptoraNative {

FolderLookahead::FolderLookahead(Platform::FileSystem& fileSystem)
    : fileSystem_(fileSystem), thread_([this] { Run(); }) {}

FolderLookahead::~FolderLookahead() {
  cancel_ = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FolderLookahead::Start(const std::string& folder, std::vector<std::string> paths) {
  std::lock_guard<std::mutex> hold(lock_);
  folder_ = folder;
  paths_ = std::move(paths);
  results_.assign(paths_.size(), FileIdentity());
  ready_ = std::make_unique<std::atomic<bool>[]>(paths_.size());
  for (size_t i = 0; i < paths_.size(); ++i) ready_[i] = false;
  next_ = 0;
  cancel_ = false;
  handed_ = true;
  busy_ = true;
  changed_.notify_all();
}

bool FolderLookahead::LookUpNext() {
  const size_t index = next_.fetch_add(1);
  if (index >= paths_.size()) return false;
  results_[index] = GetFileIdentity(paths_[index], fileSystem_);
  ready_[index].store(true);
  // Sequentially consistent with the crawler's own store and load: either
  // it sees this result before it sleeps, or this sees it asleep and wakes
  // it.
  if (waiting_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    changed_.notify_all();
  }
  return true;
}

const FileIdentity& FolderLookahead::At(size_t index) {
  // Not there yet: the files nobody has taken are looked up here, the one
  // asked for among them, unless the thread has it already in hand.
  while (!ready_[index].load()) {
    if (!LookUpNext()) break;
  }
  if (!ready_[index].load()) {
    std::unique_lock<std::mutex> hold(lock_);
    waiting_ = true;
    changed_.wait(hold, [&] { return ready_[index].load() || !busy_; });
    waiting_ = false;
  }
  // Left out only when the batch was ended early, which its caller did:
  // an empty identity is then as good as any.
  if (!ready_[index].load()) {
    static const FileIdentity kNone;
    return kNone;
  }
  return results_[index];
}

void FolderLookahead::End() {
  cancel_ = true;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !busy_; });
  handed_ = false;
}

void FolderLookahead::Run() {
  // As idle as the crawler it works for.
  Platform::LowerCurrentThreadToIdle();
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] { return stop_ || handed_; });
      if (stop_) return;
      handed_ = false;
    }
    {
      // Entered, so that each file is looked up by its name in the open
      // folder rather than along its whole path.
      const std::unique_ptr<Platform::FolderScope> entered = fileSystem_.EnterFolder(folder_);
      while (!cancel_ && LookUpNext()) {
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace KeptoraNative
