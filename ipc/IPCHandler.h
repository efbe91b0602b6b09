#pragma once

#include <functional>

#include "foundation/SignalEventNotification.h"
#include "ipc/PipeCommandDispatch.h"

namespace KeptoraNative::Ipc {

// The watchdog of the user interface: on every status tick, with
// "closeServiceWhenUICloses" set, more than 30 seconds without a message
// from the user interface asks the program to close (again on every later
// silent tick; the first close that runs ends it).
class IPCHandler final : public Ostrel::SignalEventNotification0 {
 public:
  IPCHandler(const PipeCommandDispatch& dispatch, std::function<bool()> closeWhenUICloses,
             std::function<void()> queueClose)
      : dispatch_(dispatch), closeWhenUICloses_(std::move(closeWhenUICloses)), queueClose_(std::move(queueClose)) {}

  void Notify() override;

 private:
  const PipeCommandDispatch& dispatch_;
  std::function<bool()> closeWhenUICloses_;
  std::function<void()> queueClose_;
};

}  // namespace KeptoraNative::Ipc
