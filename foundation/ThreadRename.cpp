/*
 * Starts a thread that runs the virtual ThreadMain() and settles who ends it: the owner by
 * joining, or the object by deleting itself in OnThreadExit() after StartThread() has detached it.
 */
#include "foundation/ThreadRename.h"

#include <system_error>

#include "foundation/UncaughtExceptionReporter.h"

namespace Ostrel::ThreadUtils {

ThreadRename::~ThreadRename() {
  if (threadHandle.joinable()) {
    if (threadHandle.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, so the handle is let go instead.
      threadHandle.detach();
    } else {
      threadHandle.join();
    }
  }
}

void ThreadRename::ThreadMain() {
  { std::lock_guard<std::mutex> wait(startLock_); }
  running = true;
  try {
    OnThreadStart();
    Run();
  } catch (...) {
    ReportUncaughtException(L"thread");
  }
  running = false;
  OnThreadExit();
}

void ThreadRename::OnThreadExit() {
  if (autoDelete) delete this;
}

bool ThreadRename::StartThread() {
  std::lock_guard<std::mutex> hold(startLock_);
  try {
    threadHandle = std::thread([this] { ThreadMain(); });
  } catch (const std::system_error&) {
    // No thread exists, so an autoDelete object is not deleted and stays with the caller.
    return false;
  }
  if (autoDelete) threadHandle.detach();
  return true;
}

void ThreadRename::Join() {
  if (threadHandle.joinable() && threadHandle.get_id() != std::this_thread::get_id()) threadHandle.join();
}

}  // namespace Ostrel::ThreadUtils
