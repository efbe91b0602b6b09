#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "config/Configuration.h"
#include "config/StartupOptions.h"
#include "crawler/CrawlingState.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/PathRules.h"
#include "foundation/ResetEvent.h"
#include "foundation/ThreadRename.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

class CrawlJob;

namespace Crawler {

// The crawler's thread, at idle priority.
class CrawlThread : public Ostrel::ThreadUtils::ThreadRename {
 public:
  explicit CrawlThread(CrawlJob& job) : job_(job) {}
  void Run() override;

 private:
  CrawlJob& job_;
};

}  // namespace Crawler

// Walks the selected folders depth first and hands every file it finds to
// the manager. The directories still to enumerate are the work list of
// `state`. One crawler thread at a time; the control operations may be
// called from any thread.
class CrawlJob {
 public:
  struct Environment {
    Configuration& configuration;
    const StartupOptions& options;
    Platform::FileSystem& fileSystem;
    std::ostream& console;  // "--dumpCrawler" lines
    DiagnosticLog& log;
    const PathRules& rules;
  };
  static Environment DefaultEnvironment();

  CrawlJob(CrawlerManager& manager, CrawlingState& state, Environment environment = DefaultEnvironment());
  // Stops the thread and waits for it.
  ~CrawlJob();
  CrawlJob(const CrawlJob&) = delete;
  CrawlJob& operator=(const CrawlJob&) = delete;

  // Ends a running thread (waiting for it) and starts a new one.
  void StartCrawler();
  // Asks the thread to end at its next check.
  void StopCrawler();
  // Waits until the thread has ended (after StopCrawler).
  void WaitForThread();
  // The next pass end restarts the crawl at once.
  void RequestRestart();
  // Adds a folder to the work list. False when `path` is not a folder (the
  // caller treats it as a file); true otherwise, also when its attributes
  // cannot be read.
  bool AddFolderToCrawl(const std::wstring& path, bool forced, bool recursive);

  // Walking now (the status line's "Crawling... ").
  bool IsCrawling() const { return crawling_; }

 private:
  friend class Crawler::CrawlThread;

  void Body();
  void CheckAbort();
  void CrawlStep();
  bool OnPassEnded();
  bool ShouldRestart();
  void Restart();
  void Dump(const std::wstring& line);

  CrawlerManager& manager_;
  CrawlingState& state_;
  Environment environment_;
  std::atomic<bool> stopRequested_{false};
  Ostrel::Threading::ResetEvent wakeEvent_{Ostrel::Threading::ResetEvent::Mode::Manual};
  std::unique_ptr<Crawler::CrawlThread> thread_;
  std::atomic<bool> forceRestart_{false};
  std::atomic<bool> crawling_{false};
  std::atomic<bool> passPending_{false};
  std::mutex lock_;  // serialises starting and stopping the thread
};

}  // namespace KeptoraNative
