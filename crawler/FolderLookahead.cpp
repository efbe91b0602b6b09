#include "crawler/FolderLookahead.h"

#include <algorithm>
#include <chrono>

#include "foundation/TextConversion.h"
#include "platform/Thread.h"

namespace KeptoraNative {

std::string NativePathIn(const PathRules& rules, const std::string& nativeDir, const std::string& name) {
  if (rules.IsWindows()) {
    return Ostrel::Text::WideToUtf8(rules.Join(Ostrel::Text::Utf8ToWide(nativeDir), Ostrel::Text::Utf8ToWide(name)));
  }
  std::string nativePath;
  nativePath.reserve(nativeDir.size() + 1 + name.size());
  nativePath = nativeDir;
  if (!nativePath.ends_with('/')) nativePath += '/';
  nativePath += name;
  return nativePath;
}

FolderLookahead::FolderLookahead(Platform::FileSystem& fileSystem, const PathRules& rules)
    : fileSystem_(fileSystem), rules_(rules), thread_([this] { Run(); }) {}

FolderLookahead::~FolderLookahead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    for (const auto& batch : handed_) batch->cancel = true;
    // Those two may be in the thread's hands already.
    if (current_) current_->cancel = true;
    if (expected_) expected_->cancel = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FolderLookahead::List(Batch& batch, std::atomic<size_t>& listings) {
  batch.listing.status = fileSystem_.ListDirectory(batch.folder, &batch.listing.entries);
  if (!batch.listing.status.ok()) batch.listing.entries.clear();
  for (const Platform::DirEntry& entry : batch.listing.entries) {
    if (entry.kind == Platform::EntryKind::Regular) batch.paths.push_back(NativePathIn(rules_, batch.folder, entry.name));
  }
  batch.results.assign(batch.paths.size(), FileIdentity());
  batch.ready = std::make_unique<std::atomic<bool>[]>(batch.paths.size());
  for (size_t i = 0; i < batch.paths.size(); ++i) batch.ready[i] = false;
  // Counted before the listing is handed out: whoever takes it sees it
  // counted.
  ++listings;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batch.listed = true;
  }
  changed_.notify_all();
}

const FolderLookahead::Listing& FolderLookahead::Begin(const std::string& folder) {
  std::shared_ptr<Batch> batch;
  if (expected_ && expected_->folder == folder) {
    batch = std::move(expected_);
    if (!batch->listed) {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return batch->listed.load(); });
    }
  } else {
    // Another folder came first (the work list changed meanwhile): the one
    // handed ahead is dropped, read or not.
    DropExpected();
    batch = std::make_shared<Batch>();
    batch->folder = folder;
    List(*batch, listedHere_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      handed_.push_back(batch);
    }
    changed_.notify_all();
  }
  current_ = std::move(batch);
  return current_->listing;
}

void FolderLookahead::Expect(const std::string& folder) {
  DropExpected();
  auto batch = std::make_shared<Batch>();
  batch->folder = folder;
  {
    std::lock_guard<std::mutex> hold(lock_);
    handed_.push_back(batch);
  }
  expected_ = std::move(batch);
  listWanted_ = true;
  changed_.notify_all();
}

void FolderLookahead::DropExpected() {
  if (!expected_) return;
  std::lock_guard<std::mutex> hold(lock_);
  expected_->cancel = true;
  handed_.erase(std::remove(handed_.begin(), handed_.end(), expected_), handed_.end());
  expected_.reset();
}

bool FolderLookahead::LookUpNext(Batch& batch) {
  const size_t index = batch.next.fetch_add(1);
  if (index >= batch.paths.size()) return false;
  batch.results[index] = GetFileIdentity(batch.paths[index], fileSystem_);
  batch.ready[index].store(true);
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
  static const FileIdentity kNone;
  if (!current_ || index >= current_->paths.size()) return kNone;
  Batch& batch = *current_;
  // Not there yet: the files nobody has taken are looked up here, the one
  // asked for among them, unless the thread has it already in hand (which
  // it then finishes: a file taken is always looked up).
  if (!batch.ready[index].load() && !callerEntered_ && batch.next.load() < batch.paths.size()) {
    // Entered here too, so that the files taken here are looked up by name
    // like the thread's, not along their whole paths.
    callerEntered_ = fileSystem_.EnterFolder(batch.folder);
  }
  while (!batch.ready[index].load()) {
    if (!LookUpNext(batch)) break;
  }
  if (!batch.ready[index].load()) {
    std::unique_lock<std::mutex> hold(lock_);
    waiting_ = true;
    changed_.wait(hold, [&] { return batch.ready[index].load(); });
    waiting_ = false;
  }
  return batch.results[index];
}

void FolderLookahead::End() {
  // The thread may still be on one of the batch's files; it holds the
  // batch until it is done with it.
  if (current_) current_->cancel = true;
  current_.reset();
  callerEntered_.reset();
}

void FolderLookahead::Run() {
  // As idle as the crawler it works for.
  Platform::LowerCurrentThreadToIdle();
  // The last batch's folder stays entered while batches follow, so that a
  // subfolder (the usual next folder of a depth-first walk) opens by name;
  // it is let go once none has come for a while, so that no folder is kept
  // open between passes.
  std::unique_ptr<Platform::FolderScope> entered;
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> hold(lock_);
      const auto handed = [this] { return stop_ || !handed_.empty(); };
      if (!changed_.wait_for(hold, std::chrono::milliseconds(100), handed)) {
        hold.unlock();
        entered.reset();
        hold.lock();
        changed_.wait(hold, handed);
      }
      if (stop_) return;
      batch = std::move(handed_.front());
      handed_.pop_front();
    }
    if (batch->cancel) continue;
    // Entered, so that each file is looked up by its name in the open
    // folder rather than along its whole path; the folder before is let go
    // once this one is open.
    entered = fileSystem_.EnterFolder(batch->folder);
    if (!batch->listed) {
      List(*batch, listedAhead_);
    }
    // A folder handed ahead is listed before the rest of this one's files
    // are looked up: the crawler needs its listing first, and takes files
    // not looked up yet itself.
    while (!batch->cancel) {
      if (listWanted_.load()) ListExpected();
      if (!LookUpNext(*batch)) break;
    }
  }
}

void FolderLookahead::ListExpected() {
  std::shared_ptr<Batch> expected;
  {
    std::lock_guard<std::mutex> hold(lock_);
    listWanted_ = false;
    for (const auto& batch : handed_) {
      if (!batch->listed && !batch->cancel) {
        expected = batch;
        break;
      }
    }
  }
  if (expected) {
    List(*expected, listedAhead_);
  }
}

}  // namespace KeptoraNative
