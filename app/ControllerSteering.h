#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/LocalSocket.h"

namespace KeptoraNative {

// What the user interface's requests ask of the controller: the link's own
// view of it, so the link needs nothing else of the controller.
class ControllerSteering {
 public:
  virtual ~ControllerSteering() = default;
  virtual void RefreshBackup() = 0;
  virtual void ConfirmRestartBackup() = 0;
  virtual void RestartEngine() = 0;
  virtual void Suspend() = 0;
  // Reads the settings at `path` through `files`.
  virtual void ApplyConfiguration(bool restart, const std::wstring& path, Platform::FileSystem& files) = 0;
  // A shell verb on `path`, as the shell link's requests are; `requester`
  // is the user interface that asked, which any page opened goes to.
  virtual void ShellCommand(const std::wstring& verb, const std::wstring& path,
                            const Platform::PeerCredentials& requester) = 0;
  virtual bool active() const = 0;
  // Skips `path` if it is the file being sent now. Any thread.
  virtual bool DropFile(const std::wstring& path) = 0;
  // Folders watched, and folders left to the crawler. Any thread.
  virtual std::pair<int64_t, int64_t> WatchedFolders() = 0;
};

}  // namespace KeptoraNative
