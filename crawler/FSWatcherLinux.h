#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "crawler/FSWatcherBase.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/ThreadRename.h"
#include "platform/ChangeNotifier.h"
#include "platform/FileSystem.h"

namespace KeptoraNative::Model {

// The watcher over inotify: one watch per folder of the subtrees (the
// folders the selection visits), new folders watched as they appear, and as
// many as the user's watch limit leaves; what is not watched is left to the
// crawler.
class FSWatcherLinux final : public FSWatcherBase {
 public:
  struct Environment {
    Platform::FileSystem& fileSystem;
    DiagnosticLog& log;
    // Whether a folder is one the crawler visits (and so worth a watch).
    std::function<bool(const std::wstring&)> folderToVisit;
    std::function<Platform::Status(std::unique_ptr<Platform::ChangeNotifier>*)> makeNotifier;
    // The watches that may still be taken; -1 when there is no known limit.
    std::function<int64_t()> watchesLeft;
    // The limit to name when it is too small; -1 when unknown.
    std::function<int64_t()> watchLimit;
  };

  // The system's inotify and the user's limit.
  static Environment DefaultEnvironment(Platform::FileSystem& fileSystem, DiagnosticLog& log,
                                        std::function<bool(const std::wstring&)> folderToVisit);

  explicit FSWatcherLinux(Environment environment);
  ~FSWatcherLinux() override;

  void Watch(const std::vector<std::wstring>& folders) override;
  void StopAll() override;

  // Waits until every Watch so far has its first watches in place (or has
  // given up); false after `timeout`.
  bool WaitUntilArmed(std::chrono::milliseconds timeout);

  // Folders watched now, and folders of the subtrees left to the crawler.
  int64_t WatchedFolders() const;
  int64_t UnwatchedFolders() const;

 private:
  class WatchGroup;

  Environment environment_;
  std::vector<std::unique_ptr<WatchGroup>> groups_;
};

}  // namespace KeptoraNative::Model
