#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "foundation/TimerScheduler.h"
#include "queue/BackupQueueManager.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace KeptoraTest {

// The real queue manager with its real crawler over `dir`/data, its data
// folder in `dir`/engine and timers on `timers`. The test folder lies in
// the temporary folder, which the engine never backs up, so the exclusions
// are the engine's own but for that (RebuildExclusions).
struct RealQueue {
  RealQueue(const TempFolder& folder, Ostrel::Threading::TimerScheduler& timerScheduler)
      : dir(folder),
        timers(timerScheduler),
        dataFolder(folder.WideChild("engine")),
        manager(KeptoraNative::Model::BackupQueueManager::Environment{
            configuration, options, selection, Platform::FileSystem::Default(), log, results, engine, timers, cycle,
            controller, stateStore, rates,
            KeptoraNative::CrawlJob::Environment{configuration, options, Platform::FileSystem::Default(), console,
                                                 log, KeptoraNative::PathRules::Native()},
            [](const std::wstring& key) { return key; }}) {
    configuration.FoldersToBackup = {folder.WideChild("data")};
    options.veryFast = 1;
    manager.Start(false);
    RebuildExclusions();
  }

  void RebuildExclusions() { selection.BuildSystemExclusions({dir.WideChild("engine"), L"/nonexistent-temp", L""}, {}); }

  const TempFolder& dir;
  Ostrel::Threading::TimerScheduler& timers;
  ScopedDataFolder dataFolder;
  KeptoraNative::Configuration configuration{Platform::SystemEnvironment::Default()};
  KeptoraNative::StartupOptions options;
  KeptoraNative::SelectionRules selection{configuration, KeptoraNative::PathRules::Native(),
                                          Platform::FileSystem::Default(), [](const std::wstring&) { return false; }};
  std::ostringstream console;
  DiagnosticLog log{console, Platform::FileSystem::Default(), std::locale::classic()};
  KeptoraNative::ResultsNotificationHub results;
  KeptoraNative::EngineNotificationCenter engine;
  KeptoraNative::Model::SingleCycleStandIn cycle;
  KeptoraNative::Model::ControllerRelay controller;  // no controller behind it
  KeptoraNative::Model::NoStateFiles stateStore;
  KeptoraNative::Model::NoRates rates;
  KeptoraNative::Model::BackupQueueManager manager;
};

}  // namespace KeptoraTest
