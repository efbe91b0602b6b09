#pragma once

#include <atomic>
#include <memory>

#include "foundation/EngineNotificationCenter.h"
#include "foundation/EventSource.h"
#include "foundation/ResultsNotificationHub.h"
#include "foundation/SignalEventNotification.h"

namespace KeptoraNative {

// What the backup is doing, as the results show it: 0 transferring,
// 1 suspended, 2 network down, 3 complete. `changed` fires when the value
// changes. Before any event it reads 1 (suspended): nothing runs yet.
class ActivityState {
 public:
  ActivityState(ResultsNotificationHub& results, EngineNotificationCenter& engine);

  int Value() const { return value_; }
  Ostrel::EventSource<Ostrel::SignalEventNotification0> changed;

 private:
  class Setter;
  class ProgressSetter;
  void Set(int value);

  std::atomic<int> value_{1};
  std::shared_ptr<Setter> onBackupComplete_;
  std::shared_ptr<Setter> onBackupSuspended_;
  std::shared_ptr<Setter> onNetworkDown_;
  std::shared_ptr<ProgressSetter> onUploadProgress_;
};

}  // namespace KeptoraNative
