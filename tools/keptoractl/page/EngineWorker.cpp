#include "tools/keptoractl/page/EngineWorker.h"

#include <exception>

namespace Keptoractl::Page {

EngineWorker::EngineWorker(EngineSession& session, PageApi& api)
    : session_(session), api_(api), thread_([this] { Run(); }) {}

EngineWorker::~EngineWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  thread_.join();
}

bool EngineWorker::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stop_ || jobs_.size() >= kMostWaiting) return false;
  jobs_.push_back(std::move(job));
  return true;
}

void EngineWorker::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextSample = Clock::now();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (job) {
      // A job answers its request whatever happens (PageRoutes catches
      // what the commands raise); nothing escapes to end this thread.
      job();
      continue;
    }
    if (Clock::now() >= nextSample) {
      try {
        api_.SampleRate();
      } catch (const std::exception&) {
        // A damaged answer is no reason to end the page: the next sample
        // asks again.
      }
      nextSample = Clock::now() + std::chrono::seconds(PageApi::kRatePeriodSeconds);
      continue;
    }
    // Short, so that a question that comes meanwhile waits little.
    while (auto message = session_.Next(std::chrono::milliseconds(30))) {
      try {
        api_.Take(*message);
      } catch (const std::exception&) {
        // A damaged notification is dropped.
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_ || !jobs_.empty()) break;
    }
  }
}

}  // namespace Keptoractl::Page
