/*
 * Checks the life of a thread object: the order of its hooks, the value of running around them,
 * deletion by itself, and an exception that escapes Run. Small subclasses override the hooks and
 * leave a trace in a log, an event or a flag, which the test reads once the thread is joined or
 * the event is set.
 */
#include "foundation/ThreadRename.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ResetEvent.h"
#include "foundation/UncaughtExceptionReporter.h"

namespace {

using Ostrel::Threading::ResetEvent;
using namespace std::chrono_literals;

class Recording : public Ostrel::ThreadUtils::ThreadRename {
 public:
  explicit Recording(std::vector<std::string>& log) : log_(log) {}
  void OnThreadStart() override { log_.push_back("start"); }
  void Run() override { log_.push_back(running ? "run while running" : "run while stopped"); }
  void OnThreadExit() override {
    log_.push_back(running ? "exit while running" : "exit");
    ThreadRename::OnThreadExit();
  }

 private:
  std::vector<std::string>& log_;
};

TEST(ThreadRename, RunsTheHooksInOrderAndOutlivesItsRun) {
  std::vector<std::string> log;
  Recording thread(log);
  ASSERT_TRUE(thread.StartThread());
  thread.Join();
  // The plain "exit" entry shows that running is already false when OnThreadExit is called, though
  // it was still true in Run.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "run while running", "exit"}));
  EXPECT_FALSE(thread.running);
}

TEST(ThreadRename, AutoDeleteThreadsDisposeOfThemselves) {
  struct SelfDeleting : Ostrel::ThreadUtils::ThreadRename {
    explicit SelfDeleting(ResetEvent& gone) : gone(gone) {}
    ~SelfDeleting() override { gone.Set(); }
    void Run() override {}
    ResetEvent& gone;
  };
  // Declared outside the thread object because the destructor sets it, so it has to outlive that
  // object.
  ResetEvent gone(ResetEvent::Mode::Manual);
  auto* thread = new SelfDeleting(gone);
  thread->autoDelete = true;
  ASSERT_TRUE(thread->StartThread());
  EXPECT_TRUE(gone.WaitFor(10s)) << "the object deleted itself after Run";
}

TEST(ThreadRename, AnEscapingExceptionIsReportedAndEndsOnlyThatThread) {
  struct Throwing : Ostrel::ThreadUtils::ThreadRename {
    void Run() override { throw std::runtime_error("boom"); }
    void OnThreadExit() override { exited = true; }
    bool exited = false;
  };
  std::vector<std::wstring> reports;
  Ostrel::ThreadUtils::SetUncaughtExceptionSink([&](const std::wstring& line) { reports.push_back(line); });
  Throwing thread;
  ASSERT_TRUE(thread.StartThread());
  thread.Join();
  // The sink holds a reference to reports, so it is taken out before that vector goes out of
  // scope.
  Ostrel::ThreadUtils::SetUncaughtExceptionSink(nullptr);
  EXPECT_TRUE(thread.exited);
  EXPECT_FALSE(thread.running);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], L"Unhandled exception in thread: boom");
}

}  // namespace
