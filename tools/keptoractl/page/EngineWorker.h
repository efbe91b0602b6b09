#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/keptoractl/EngineSession.h"
#include "tools/keptoractl/page/PageApi.h"

namespace Keptoractl::Page {

// The one thread that talks to the engine: it answers the page's questions
// in turn, follows the engine's notifications between them (the file in
// flight) and samples the rate for the chart. A question waits here, never
// on the thread that serves the browser.
class EngineWorker {
 public:
  static constexpr size_t kMostWaiting = 64;

  EngineWorker(EngineSession& session, PageApi& api);
  // Ends and joins the thread; a job that was still waiting is dropped
  // without being run.
  ~EngineWorker();
  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  // False when too many jobs wait already (a page that asks faster than the
  // engine answers) or the worker is ending.
  bool Post(std::function<void()> job);

 private:
  void Run();

  EngineSession& session_;
  PageApi& api_;
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;  // guarded by lock_
  bool stop_ = false;                       // guarded by lock_
  std::thread thread_;
};

}  // namespace Keptoractl::Page
