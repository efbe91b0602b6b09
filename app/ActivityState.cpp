/*
 * Reduces four engine events to the single activity value. The constructor subscribes one small
 * observer per event, and each observer passes its fixed value to Set. The hubs get raw pointers,
 * so the shared pointers held by this object keep the observers alive.
 */
#include "app/ActivityState.h"

namespace KeptoraNative {

class ActivityState::Setter : public Ostrel::SignalEventNotification0 {
 public:
  Setter(ActivityState& state, int value) : state_(state), value_(value) {}
  void Notify() override { state_.Set(value_); }

 private:
  ActivityState& state_;
  int value_;
};

class ActivityState::ProgressSetter : public EngineNotificationCenter::UploadProgressObserver {
 public:
  explicit ProgressSetter(ActivityState& state) : state_(state) {}
  void Notify(const std::wstring&, const int64_t&, const int64_t&) override { state_.Set(0); }

 private:
  ActivityState& state_;
};

ActivityState::ActivityState(ResultsNotificationHub& results, EngineNotificationCenter& engine)
    : onBackupComplete_(std::make_shared<Setter>(*this, 3)),
      onBackupSuspended_(std::make_shared<Setter>(*this, 1)),
      onNetworkDown_(std::make_shared<Setter>(*this, 2)),
      onUploadProgress_(std::make_shared<ProgressSetter>(*this)) {
  results.backupComplete.Subscribe(onBackupComplete_.get());
  results.backupSuspended.Subscribe(onBackupSuspended_.get());
  results.networkDown.Subscribe(onNetworkDown_.get());
  engine.uploadProgress.Subscribe(onUploadProgress_.get());
}

void ActivityState::Set(int value) {
  // exchange stores the value and returns the old one in a single atomic step, so two threads
  // setting 3 together fire once. Repeated progress stays quiet: 1 to 0 fires, 0 to 0 does not.
  if (value_.exchange(value) != value) changed.Fire();
}

}  // namespace KeptoraNative
