#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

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
class FolderLookahead;

namespace Crawler {

// The crawler's thread, at idle priority. Each thread has its own stop
// flag, so that a thread that did not stop in time (hung on a dead mount)
// still ends when it comes back, while a new one runs.
class CrawlThread : public Ostrel::ThreadUtils::ThreadRename {
 public:
  explicit CrawlThread(CrawlJob& job) : job_(job) {}
  void Run() override;

  std::atomic<bool> stop{false};
  // Set when Run() has returned.
  Ostrel::Threading::ResetEvent finished{Ostrel::Threading::ResetEvent::Mode::Manual};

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

  // How long starting and stopping wait for a running thread to end.
  static constexpr std::chrono::milliseconds kStopWait{10000};

  CrawlJob(CrawlerManager& manager, CrawlingState& state, Environment environment = DefaultEnvironment());
  // Stops every thread and waits for them, however long it takes.
  ~CrawlJob();
  CrawlJob(const CrawlJob&) = delete;
  CrawlJob& operator=(const CrawlJob&) = delete;

  // Ends a running thread, waiting for it up to kStopWait, and starts a new
  // one. A thread that does not end in time is logged and left to end at
  // its next check.
  void StartCrawler();
  // Asks the thread to end at its next check.
  void StopCrawler();
  // Waits up to `limit` until the thread has ended (after StopCrawler);
  // false, after a log line, when it has not.
  bool WaitForThread(std::chrono::milliseconds limit = kStopWait);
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

  void Body(Crawler::CrawlThread& self);
  bool Stopping() const;
  // Joins the threads that have ended; waits for them all when `all`.
  void ReapRetired(bool all);
  void CheckAbort();
  // One folder; `entered` holds the scope of the folder entered last.
  void CrawlStep(std::unique_ptr<Platform::FolderScope>& entered);
  // The files of a listed folder, looked up by `lookahead` a few files
  // ahead of their queueing.
  void QueueFilesLookingAhead(const std::wstring& dir, const std::vector<Platform::DirEntry>& entries, bool forced,
                              FolderLookahead& lookahead);
  bool OnPassEnded();
  bool ShouldRestart();
  void Restart();
  // A "--dumpCrawler" line made of `parts`.
  void Dump(std::initializer_list<std::wstring_view> parts);

  CrawlerManager& manager_;
  CrawlingState& state_;
  Environment environment_;
  std::atomic<bool> stopRequested_{false};
  Ostrel::Threading::ResetEvent wakeEvent_{Ostrel::Threading::ResetEvent::Mode::Manual};
  std::unique_ptr<Crawler::CrawlThread> thread_;
  // Threads that did not stop in time; joined once they end.
  std::vector<std::unique_ptr<Crawler::CrawlThread>> retired_;
  std::atomic<bool> forceRestart_{false};
  std::atomic<bool> crawling_{false};
  std::atomic<bool> passPending_{false};
  std::mutex lock_;  // serialises starting and stopping the thread
};

}  // namespace KeptoraNative
