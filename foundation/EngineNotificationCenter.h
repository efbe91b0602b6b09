#pragma once

#include <cstdint>
#include <string>

#include "foundation/EngineTrouble.h"
#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"

namespace KeptoraNative {

// The engine's own events, between its parts. One process-wide instance
// (Instance()); tests may build their own.
class EngineNotificationCenter {
 public:
  using ActiveStateObserver = Ostrel::SignalEventNotification1<OnActiveStatusChangedTag>;
  // path, bytes done, bytes total
  using UploadProgressObserver = Ostrel::SignalEventNotification3<std::wstring, int64_t, int64_t>;
  using AccountProblemObserver = Ostrel::SignalEventNotification1<OnAccountProblemTag>;

  static EngineNotificationCenter& Instance();

  Ostrel::EventSource<ActiveStateObserver> activeStateChanged;
  Ostrel::EventSource<UploadProgressObserver> uploadProgress;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> engineStopping;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> queueCreated;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> refreshRequested;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> userInterfaceEvent;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> certificateWarning;
  Ostrel::EventSource<AccountProblemObserver> accountProblem;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> statusTick;

  // What the status must show beside the figures.
  EngineTrouble trouble;
};

}  // namespace KeptoraNative
