#include "app/EngineCommands.h"

namespace KeptoraNative {

void EngineCommandQueue::Push(std::shared_ptr<DispatchCommandBase> command) {
  std::lock_guard<std::mutex> hold(lock_);
  commands_.push_back(std::move(command));
}

void EngineCommandQueue::ExecuteAll() {
  std::deque<std::shared_ptr<DispatchCommandBase>> batch;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batch.swap(commands_);
  }
  // Executed outside the lock, so that a command may queue another one (it
  // runs in the next round).
  for (auto& command : batch) command->Execute();
}

size_t EngineCommandQueue::Size() {
  std::lock_guard<std::mutex> hold(lock_);
  return commands_.size();
}

EngineCommandQueue& GetEngineCommandQueue() {
  static auto* queue = new EngineCommandQueue();  // never destroyed: producers run until exit
  return *queue;
}

}  // namespace KeptoraNative
