/*
 * Fits the Linux folder watcher to the controller's narrow interface by passing calls straight to
 * the one watcher it owns. The controller subscribes first, then starts it with the folders.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ControllerParts.h"
#include "crawler/FSWatcherLinux.h"

namespace KeptoraNative {

// The controller's watcher: one FSWatcherLinux over the backup folders.
class FileSystemWatcher final : public WatcherPart {
 public:
  explicit FileSystemWatcher(Model::FSWatcherLinux::Environment environment) : watcher_(std::move(environment)) {}

  // The observers are passed on as plain pointers: the caller keeps ownership.
  void Subscribe(Model::FSWatcherBase::ChangedObserver* changed,
                 Model::FSWatcherBase::NameChangedObserver* renamed) override {
    watcher_.changed.Subscribe(changed);
    watcher_.nameChanged.Subscribe(renamed);
  }
  void Start(const std::vector<std::wstring>& folders) override { watcher_.Watch(folders); }
  void Stop() override { watcher_.StopAll(); }
  int64_t WatchedFolders() const override { return watcher_.WatchedFolders(); }
  int64_t UnwatchedFolders() const override { return watcher_.UnwatchedFolders(); }

 private:
  Model::FSWatcherLinux watcher_;
};

}  // namespace KeptoraNative
