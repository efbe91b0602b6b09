#include "crawler/FSWatcherLinux.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "foundation/PathRules.h"
#include "foundation/ResetEvent.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Model {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

bool AtOrUnder(const std::wstring& path, const std::wstring& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == PathRules::Native().Separator() ||
         folder == std::wstring(1, PathRules::Native().Separator());
}

}  // namespace

class FSWatcherLinux::WatchGroup final : public Ostrel::ThreadUtils::ThreadRename {
 public:
  WatchGroup(FSWatcherLinux& owner, std::vector<std::wstring> roots) : owner_(owner), roots_(std::move(roots)) {}
  ~WatchGroup() override {
    stop = true;
    Join();
  }

  void Run() override;

  std::atomic<bool> stop{false};
  // Set once the first watches are in place, or cannot be.
  Ostrel::Threading::ResetEvent armed{Ostrel::Threading::ResetEvent::Mode::Manual};
  std::atomic<int64_t> watched{0};
  std::atomic<int64_t> unwatched{0};

 private:
  struct Move {
    std::wstring path;
    bool isFolder;
    bool isOld;  // the old name's half
    uint64_t batch;
  };

  Environment& environment() { return owner_.environment_; }
  // A new notifier, watching every root again; false (logged) when none
  // can be made.
  bool Arm();
  // Watches `top` and the folders below it that the crawler visits,
  // shallow ones first, as far as the watches left allow.
  void WatchTree(const std::wstring& top, bool isRoot);
  void Process(const std::vector<Platform::ChangeEvent>& events);
  void Changed(const std::wstring& path, bool recursive);
  void Renamed(const std::wstring& old, const std::wstring& renamed, bool isFolder);
  bool UnderARoot(const std::wstring& folder) const;
  // Drops the watches of `folder` and the folders below it.
  void Forget(const std::wstring& folder);

  FSWatcherLinux& owner_;
  const std::vector<std::wstring> roots_;
  std::unique_ptr<Platform::ChangeNotifier> notifier_;
  std::unordered_map<int32_t, std::wstring> folders_;  // watch -> folder
  int64_t left_ = -1;                                   // watches still to take; -1: no known limit
  bool limitReported_ = false;
  bool markRefused_ = false;
  std::map<uint32_t, Move> moves_;  // first halves of renames, by cookie
  uint64_t batch_ = 0;
};

bool FSWatcherLinux::WatchGroup::Arm() {
  notifier_.reset();
  folders_.clear();
  moves_.clear();
  watched = 0;
  unwatched = 0;
  // Once a file system refused its mark, the group stays with inotify.
  const Platform::Status made =
      markRefused_ ? Platform::ChangeNotifier::CreateInotify(&notifier_) : environment().makeNotifier(&notifier_);
  if (!made.ok()) {
    environment().log.Write(L"Error setting up file system watcher: " + Utf8ToWide(made.message()));
    return false;
  }
  left_ = environment().watchesLeft ? environment().watchesLeft() : -1;
  const bool marksRefusedBefore = markRefused_;
  for (const std::wstring& root : roots_) {
    if (stop) break;
    WatchTree(root, true);
  }
  // One root's file system cannot be marked: every root goes by inotify.
  if (markRefused_ && !marksRefusedBefore) return Arm();
  return true;
}

void FSWatcherLinux::WatchGroup::Run() {
  const bool ready = Arm();
  armed.Set();
  if (!ready) return;
  std::vector<Platform::ChangeEvent> events;
  while (!stop) {
    events.clear();
    const Platform::Status waited = notifier_->Wait(500, &events);
    if (waited.ok()) {
      Process(events);
      continue;
    }
    // The notifier failed, and its watches with it: the group makes a new
    // one and watches again, and what changed meanwhile is looked at now,
    // so the failure blinds no root for longer than it takes.
    for (const std::wstring& root : roots_) {
      environment().log.Write(L"FolderWatcher overlapped I/O failed: " + root);
    }
    environment().log.Write(L"File system watcher: " + Utf8ToWide(waited.message()) + L"; watching again");
    // A notifier that fails at once again is not made anew in a busy loop.
    for (int pause = 0; pause < 10 && !stop; ++pause) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop || !Arm()) break;
    for (const std::wstring& root : roots_) Changed(root, true);
  }
  notifier_.reset();
  watched = 0;
}

void FSWatcherLinux::WatchGroup::WatchTree(const std::wstring& top, bool isRoot) {
  Platform::FileSystem& fileSystem = environment().fileSystem;
  Platform::FileInfo info;
  if (!fileSystem.GetInfo(WideToUtf8(top), Platform::LinkPolicy::NoFollow, &info).ok() ||
      info.kind != Platform::EntryKind::Directory) {
    if (isRoot) {
      environment().log.Write(L"Error setting up file system watcher: Unable to open handle to directory: " + top);
    }
    return;
  }
  // One mark covers the file system: nothing below needs a watch.
  if (notifier_->CoversSubtrees()) {
    if (!isRoot) return;
    int32_t watch = -1;
    const Platform::Status added = notifier_->AddWatch(WideToUtf8(top), &watch);
    if (added.ok()) {
      ++watched;
    } else {
      // Some file systems give no handles to mark by (an overlay, say).
      markRefused_ = true;
      environment().log.Write(L"File system watcher: no file-system mark for " + top + L" (" +
                              Utf8ToWide(added.message()) + L"); watching folder by folder");
    }
    return;
  }
  // `folder` must not be an element of `into`, which grows.
  auto visitedChildren = [&](const std::wstring& folder, std::vector<std::wstring>* into) {
    std::vector<Platform::DirEntry> entries;
    if (!fileSystem.ListDirectory(WideToUtf8(folder), &entries).ok()) return;
    for (const Platform::DirEntry& entry : entries) {
      if (entry.kind != Platform::EntryKind::Directory) continue;
      std::wstring child = PathRules::Native().Join(folder, Utf8ToWide(entry.name));
      if (environment().folderToVisit(child)) into->push_back(std::move(child));
    }
  };
  // Under a known limit the folders are counted first, so that a limit too
  // small for them is told before any watch is taken.
  if (left_ >= 0 && !limitReported_) {
    std::vector<std::wstring> counted{top};
    for (size_t next = 0; next < counted.size() && !stop; ++next) {
      const std::wstring folder = counted[next];  // the list grows under it
      visitedChildren(folder, &counted);
    }
    const auto total = static_cast<int64_t>(counted.size());
    if (total > left_) {
      limitReported_ = true;
      const int64_t limit = environment().watchLimit ? environment().watchLimit() : -1;
      environment().log.Write(L"File system watcher: " + top + L" holds " + std::to_wstring(total) +
                              L" folders to watch, but only " + std::to_wstring(left_) +
                              L" watches are left of the user's limit of " + std::to_wstring(limit) +
                              L" (fs.inotify.max_user_watches); the crawler looks after the other folders. "
                              L"Raise the limit to watch them all.");
    }
  }
  // Shallow folders first. Each is listed after its watch is in place: a
  // subfolder made later is reported by the watch, one made before is in
  // the list.
  std::vector<std::wstring> tree{top};
  for (size_t next = 0; next < tree.size() && !stop; ++next) {
    const std::wstring folder = tree[next];
    if (left_ == 0) {
      ++unwatched;
    } else {
      int32_t watch = -1;
      const Platform::Status added = notifier_->AddWatch(WideToUtf8(folder), &watch);
      if (added.ok()) {
        // A folder met twice (made, then listed with its parent) keeps one watch.
        if (folders_.emplace(watch, folder).second) {
          ++watched;
          if (left_ > 0) --left_;
        } else {
          folders_[watch] = folder;
        }
      } else if (added.kind() == Platform::ErrorKind::NoSpace) {
        left_ = 0;
        ++unwatched;
        if (!limitReported_) {
          limitReported_ = true;
          environment().log.Write(L"File system watcher: the user's watches (fs.inotify.max_user_watches) are "
                                  L"used up; the crawler looks after the folders left unwatched.");
        }
      } else {
        ++unwatched;
        if (next == 0 && isRoot) {
          environment().log.Write(L"Error setting up file system watcher: Unable to open handle to directory: " +
                                  top);
        }
      }
    }
    visitedChildren(folder, &tree);
  }
}

bool FSWatcherLinux::WatchGroup::UnderARoot(const std::wstring& folder) const {
  for (const std::wstring& root : roots_) {
    if (AtOrUnder(folder, root)) return true;
  }
  return false;
}

void FSWatcherLinux::WatchGroup::Changed(const std::wstring& path, bool recursive) {
  if (!stop) owner_.changed.Fire(path, recursive);
}

void FSWatcherLinux::WatchGroup::Renamed(const std::wstring& old, const std::wstring& renamed, bool isFolder) {
  if (isFolder) {
    // The watches below keep watching the same folders under new names.
    for (auto& [id, folder] : folders_) {
      if (AtOrUnder(folder, old)) folder = renamed + folder.substr(old.size());
    }
  }
  if (!stop) owner_.nameChanged.Fire(nullptr, old, renamed);
}

void FSWatcherLinux::WatchGroup::Forget(const std::wstring& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (AtOrUnder(it->second, folder)) {
      notifier_->RemoveWatch(it->first);
      it = folders_.erase(it);
      --watched;
      if (left_ >= 0) ++left_;  // the user's budget, given back
    } else {
      ++it;
    }
  }
}

void FSWatcherLinux::WatchGroup::Process(const std::vector<Platform::ChangeEvent>& events) {
  using Platform::ChangeEvent;
  ++batch_;
  for (const ChangeEvent& event : events) {
    if (stop) return;
    if (event.kinds & ChangeEvent::Overflow) {
      // Changes were lost somewhere below the roots: each gets a crawl pass
      // now rather than at the next full pass.
      for (const std::wstring& root : roots_) {
        environment().log.Write(L"FolderWatcher overlapped I/O, zero bytes: " + root);
        // Folders made in the lost window have no watch yet: every folder
        // is watched again (one already watched keeps its watch).
        if (!notifier_->CoversSubtrees()) WatchTree(root, false);
        Changed(root, true);
      }
      continue;
    }
    std::wstring folder;
    if (!event.folder.empty()) {
      // A change anywhere on a marked file system: only those in folders
      // the crawler visits below the roots count.
      folder = Utf8ToWide(event.folder);
      if (!UnderARoot(folder) || !environment().folderToVisit(folder)) continue;
    } else {
      const auto watch = folders_.find(event.watch);
      if (watch == folders_.end()) continue;
      folder = watch->second;
      if (event.name.empty() && (event.kinds & ChangeEvent::WatchGone)) {
        folders_.erase(watch);
        --watched;
        if (left_ >= 0) ++left_;
      }
    }
    if (event.name.empty()) continue;
    const std::wstring path = PathRules::Native().Join(folder, Utf8ToWide(event.name));
    const bool isFolder = (event.kinds & ChangeEvent::IsFolder) != 0;
    if (event.kinds & (ChangeEvent::MovedFrom | ChangeEvent::MovedTo)) {
      // The two halves of a rename share a cookie; whichever comes first
      // waits for the other.
      const bool isOld = (event.kinds & ChangeEvent::MovedFrom) != 0;
      const auto other = moves_.find(event.cookie);
      if (other == moves_.end() || other->second.isOld == isOld) {
        moves_[event.cookie] = Move{path, isFolder, isOld, batch_};
        continue;
      }
      const std::wstring old = isOld ? path : other->second.path;
      const std::wstring renamed = isOld ? other->second.path : path;
      moves_.erase(other);
      Renamed(old, renamed, isFolder);
      continue;
    }
    if ((event.kinds & ChangeEvent::Created) && isFolder && environment().folderToVisit(path)) {
      // Watched before the crawl of it, so that nothing made in it from now
      // on is missed, and what was made before is found by the crawl.
      WatchTree(path, false);
    }
    Changed(path, false);
  }
  // A half whose other half did not come with it or in the batch after: an
  // old name moved out of the watched folders, a new name moved in.
  for (auto it = moves_.begin(); it != moves_.end();) {
    if (it->second.batch < batch_) {
      const Move move = it->second;
      it = moves_.erase(it);
      if (move.isOld && move.isFolder) Forget(move.path);
      if (!move.isOld && move.isFolder && environment().folderToVisit(move.path)) WatchTree(move.path, false);
      Changed(move.path, false);
    } else {
      ++it;
    }
  }
}

FSWatcherLinux::Environment FSWatcherLinux::DefaultEnvironment(
    Platform::FileSystem& fileSystem, DiagnosticLog& log, std::function<bool(const std::wstring&)> folderToVisit) {
  return Environment{fileSystem,
                     log,
                     std::move(folderToVisit),
                     [&log](std::unique_ptr<Platform::ChangeNotifier>* notifier) {
                       // With the right to it, one mark per file system, whatever
                       // the number of folders; else a watch per folder.
                       if (Platform::ChangeNotifier::CreateFanotify(notifier).ok()) {
                         log.Write(L"File system watcher: one mark per file system (fanotify)");
                         return Platform::Status::Ok();
                       }
                       return Platform::ChangeNotifier::CreateInotify(notifier);
                     },
                     [] {
                       const int64_t limit = Platform::ChangeNotifier::UserWatchLimit();
                       if (limit < 0) return int64_t{-1};
                       const int64_t left = limit - Platform::ChangeNotifier::UserWatchesInUse();
                       return left > 0 ? left : int64_t{0};
                     },
                     [] { return Platform::ChangeNotifier::UserWatchLimit(); }};
}

FSWatcherLinux::FSWatcherLinux(Environment environment) : environment_(std::move(environment)) {}

FSWatcherLinux::~FSWatcherLinux() {
  StopAll();
  groups_.clear();
}

void FSWatcherLinux::Watch(const std::vector<std::wstring>& folders) {
  groups_.push_back(std::make_unique<WatchGroup>(*this, folders));
  if (!groups_.back()->StartThread()) {
    environment_.log.Write(L"Error setting up file system watcher: no thread");
    groups_.pop_back();
  }
}

void FSWatcherLinux::StopAll() {
  for (auto& group : groups_) group->stop = true;
}

bool FSWatcherLinux::WaitUntilArmed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto& group : groups_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!group->armed.WaitFor(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

int64_t FSWatcherLinux::WatchedFolders() const {
  int64_t total = 0;
  for (const auto& group : groups_) total += group->watched;
  return total;
}

int64_t FSWatcherLinux::UnwatchedFolders() const {
  int64_t total = 0;
  for (const auto& group : groups_) total += group->unwatched;
  return total;
}

}  // namespace KeptoraNative::Model
