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
  done_ = 0;
  cancel_ = false;
  handed_ = true;
  busy_ = true;
  changed_.notify_all();
}

const FileIdentity& FolderLookahead::At(size_t index) {
  // The thread is usually a file or more ahead; when it is not, a short
  // spin costs less than a sleep and a wake-up.
  for (int spin = 0; spin < 64; ++spin) {
    if (done_.load() > index) return results_[index];
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> hold(lock_);
  waiting_ = true;
  changed_.wait(hold, [&] { return done_.load() > index || !busy_; });
  waiting_ = false;
  // A batch ends early only when it is ended or the object goes: then the
  // caller is gone too, and an empty identity is as good as any.
  if (done_.load() <= index) {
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
      for (size_t i = 0; i < paths_.size() && !cancel_; ++i) {
        results_[i] = GetFileIdentity(paths_[i], fileSystem_);
        done_.store(i + 1);
        // Sequentially consistent with the crawler's own store and load:
        // either it sees this result before it sleeps, or this sees it
        // asleep and wakes it.
        if (waiting_.load()) {
          std::lock_guard<std::mutex> hold(lock_);
          changed_.notify_all();
        }
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace KeptoraNative
