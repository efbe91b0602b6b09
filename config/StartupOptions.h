#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SharedFlag.h"

namespace KeptoraNative {

// The product name used in console and log texts.
inline constexpr wchar_t kProductName[] = L"Online Backup";

// The most upload workers a run may have side by side.
inline constexpr int32_t kMostUploadWorkers = 16;

// The start-up switches. Written by the option parser before any engine
// thread exists and read-only afterwards, except for the override values
// the configuration consumes on its first load.
struct StartupOptions {
  bool runningAsService = false;
  std::wstring userNameOverride;
  std::wstring passwordOverride;
  std::wstring serverPrefixOverride;  // "nullresettozero" empties the prefix
  std::wstring caCertPathOverride;
  std::wstring dataFolderOverride;
  std::vector<std::wstring> backupFolders;
  int32_t statusDisplayRequest = -1;  // -1: no request
  int32_t statusDisplayMode = 1;      // 0 none, 1 status lines, 2 on a cleared screen
  bool dumpRequests = false;
  bool dumpResponses = false;
  Ostrel::SharedFlag dumpCrawler;  // flipped by a console key while the crawler reads it
  int32_t veryFast = 0;
  Ostrel::SharedFlag verbose;      // flipped by a console key
  bool daemon = false;
  bool loggingEnabled = true;
  // Upload workers side by side as the command line gives them (1 is the
  // dispatcher and its prefetcher alone); 0 when it gives none (the engine's
  // own settings decide), -1 after a value that is not a number from 1 to 16.
  int32_t uploadWorkers = 0;
};

// The process's switches.
StartupOptions& GetStartupOptions();

}  // namespace KeptoraNative
