#pragma once

#include <deque>
#include <memory>
#include <mutex>

namespace KeptoraNative {

// A command for the engine, queued by other threads (the pipe, remote
// commands) and executed on the main loop's thread, one at a time.
class DispatchCommandBase {
 public:
  virtual ~DispatchCommandBase() = default;
  virtual void Execute() = 0;
};

// First in, first out, under one lock. Any thread.
class EngineCommandQueue {
 public:
  void Push(std::shared_ptr<DispatchCommandBase> command);
  // Executes every command waiting now, in order, each once.
  void ExecuteAll();
  size_t Size();

 private:
  std::mutex lock_;
  std::deque<std::shared_ptr<DispatchCommandBase>> commands_;  // guarded by lock_
};

EngineCommandQueue& GetEngineCommandQueue();

}  // namespace KeptoraNative
