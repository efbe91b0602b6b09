#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crawler/FSWatcherBase.h"

// The parts the controller drives that other parts of the engine build: each
// a narrow interface, and a stand-in that does nothing until its part
// exists. The controller never learns which it has.
namespace KeptoraNative {

namespace UI {
class ProgressObserver;
}

// The upload workers.
class DispatcherPart {
 public:
  virtual ~DispatcherPart() = default;
  // The display shown the file being sent; before Start.
  virtual void ShowProgressOn(UI::ProgressObserver&) {}
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void ResetWakeEvent() = 0;
  virtual void SetWakeEvent() = 0;
  // Gives way to a manual upload unless the current file lies within `folder`.
  virtual void DropFileOutsideFolder(const std::wstring& folder) = 0;
};

// The file-system watcher over the backup folders.
class WatcherPart {
 public:
  virtual ~WatcherPart() = default;
  // Who hears of changes; before Start.
  virtual void Subscribe(Model::FSWatcherBase::ChangedObserver*, Model::FSWatcherBase::NameChangedObserver*) {}
  virtual void Start(const std::vector<std::wstring>& folders) = 0;
  virtual void Stop() = 0;
  // Folders watched, and folders left to the crawler.
  virtual int64_t WatchedFolders() const { return 0; }
  virtual int64_t UnwatchedFolders() const { return 0; }
};

// The account check with the servers.
class LoginCheckPart {
 public:
  virtual ~LoginCheckPart() = default;
  virtual void Check(bool asynchronous, const std::wstring& userName, const std::wstring& password) = 0;
  // Ends a check in flight, before the engine stops.
  virtual void Cancel() {}
};

// The history file of backup cycles.
class HistoryFilePart {
 public:
  virtual ~HistoryFilePart() = default;
  virtual void Load() = 0;
  virtual void Save() = 0;
};

// The user-interface link and the two results logs.
class UserInterfaceLinkPart {
 public:
  virtual ~UserInterfaceLinkPart() = default;
  virtual void StartPipeServer() = 0;
  virtual void RecreateResultsLogs() = 0;
};

class NoDispatchers : public DispatcherPart {
 public:
  void Start() override {}
  void Stop() override {}
  void ResetWakeEvent() override {}
  void SetWakeEvent() override {}
  void DropFileOutsideFolder(const std::wstring&) override {}
};

class NoWatcher : public WatcherPart {
 public:
  void Start(const std::vector<std::wstring>&) override {}
  void Stop() override {}
};

class NoLoginCheck : public LoginCheckPart {
 public:
  void Check(bool, const std::wstring&, const std::wstring&) override {}
};

class NoUserInterfaceLink : public UserInterfaceLinkPart {
 public:
  void StartPipeServer() override {}
  void RecreateResultsLogs() override {}
};

}  // namespace KeptoraNative
