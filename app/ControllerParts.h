#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // Ends the transfer of `path` as skipped; false when it is not being sent.
  virtual bool DropFile(const std::wstring& /*path*/) { return false; }
};

// The current upload workers: replaced only on the main loop, and reached
// from other threads too (a skip or a manual upload from the user
// interface).
class DispatcherSlot {
 public:
  // The current workers or none; for the main loop, which alone replaces
  // them.
  DispatcherPart* operator()() const { return current_.get(); }
  // Installs `next`; the workers it replaces are handed back once no other
  // thread uses them.
  std::unique_ptr<DispatcherPart> Replace(std::unique_ptr<DispatcherPart> next) {
    std::lock_guard<std::mutex> hold(lock_);
    current_.swap(next);
    return next;
  }
  // Runs `use` on the current workers, if there are any. Any thread.
  void With(const std::function<void(DispatcherPart&)>& use) {
    std::lock_guard<std::mutex> hold(lock_);
    if (current_) use(*current_);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<DispatcherPart> current_;  // changed under lock_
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

class ControllerSteering;

// The user-interface link and the two results logs.
class UserInterfaceLinkPart {
 public:
  virtual ~UserInterfaceLinkPart() = default;
  // Serves the user interface's requests to `controller` from now on.
  virtual void StartPipeServer(ControllerSteering& controller) = 0;
  // Ends the server once the engine has stopped.
  virtual void StopPipeServer() {}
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
  void StartPipeServer(ControllerSteering&) override {}
  void RecreateResultsLogs() override {}
};

}  // namespace KeptoraNative
