#pragma once

#include <string>

#include "config/StartupOptions.h"

namespace KeptoraTest {

// Points the process's data folder at a test's own folder for the object's
// lifetime, and puts back what was there, so that no later test inherits a
// folder that has been deleted.
class ScopedDataFolder {
 public:
  explicit ScopedDataFolder(const std::wstring& folder)
      : previous_(KeptoraNative::GetStartupOptions().dataFolderOverride) {
    KeptoraNative::GetStartupOptions().dataFolderOverride = folder;
  }
  ~ScopedDataFolder() { KeptoraNative::GetStartupOptions().dataFolderOverride = previous_; }
  ScopedDataFolder(const ScopedDataFolder&) = delete;
  ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

  void MoveTo(const std::wstring& folder) { KeptoraNative::GetStartupOptions().dataFolderOverride = folder; }

 private:
  std::wstring previous_;
};

}  // namespace KeptoraTest
