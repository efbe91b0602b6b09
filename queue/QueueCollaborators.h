#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/DateTime.h"

// What the queue manager needs from parts that sit above it or arrive later:
// each a narrow interface, implemented by its owner and handed in.
namespace KeptoraNative::Model {

class BackupQueueManager;

enum class CycleStatus : int32_t { Starting = 0, Running = 1, Suspending = 2, Completed = 3, Aborted = 4 };

// The history's current backup cycle.
class BackupCycleAccess {
 public:
  virtual ~BackupCycleAccess() = default;
  virtual CycleStatus CurrentStatus() = 0;
  virtual void SetCurrentStatus(CycleStatus status) = 0;
  virtual Utility::DateTime CurrentBegun() = 0;
  virtual void CompleteCycle(CycleStatus status) = 0;
  virtual void StartNewCycle() = 0;
  // Raises the history-changed notification.
  virtual void NotifyChanged() = 0;
  // The history's own work on every status tick.
  virtual void OnStatusTick() = 0;
  // A dispatcher took a file to back it up: a cycle that had not begun, or
  // had ended, runs (again).
  virtual void MarkActive() = 0;
};

// The controller's services to the queue.
class ControllerAccess {
 public:
  virtual ~ControllerAccess() = default;
  // A file is about to be uploaded at the user's request.
  virtual void PrepareManualUpload(const std::wstring& path) = 0;
  // The controller's 30-minute check.
  virtual void PeriodicCheck() = 0;
  // Wakes the dispatchers.
  virtual void SetWakeEvent() = 0;
  // The queue state was saved on its schedule: the settings and history a
  // restart needs are saved with it.
  virtual void SaveSettings() = 0;
};

// The queue state files.
class QueueStateStore {
 public:
  virtual ~QueueStateStore() = default;
  // False when a file could not be saved (the old one stays), with why in
  // `failure`.
  virtual bool SaveState(BackupQueueManager& manager, std::wstring* failure) = 0;
  virtual void LoadState(BackupQueueManager& manager) = 0;
};

// Upload rates from the statistics; 0 when not known.
class TransferRates {
 public:
  virtual ~TransferRates() = default;
  virtual double BytesPerSecond() = 0;
  virtual double FilesPerSecond() = 0;
};

// Stand-ins until the parts above exist: a single in-memory cycle with its
// status and start, no state files and no rates.
class SingleCycleStandIn : public BackupCycleAccess {
 public:
  CycleStatus CurrentStatus() override { return status_; }
  void SetCurrentStatus(CycleStatus status) override;
  Utility::DateTime CurrentBegun() override { return Utility::DateTime(begun_); }
  void CompleteCycle(CycleStatus status) override { status_ = status; }
  void StartNewCycle() override;
  void NotifyChanged() override {}
  void OnStatusTick() override {}
  void MarkActive() override;

 private:
  std::atomic<CycleStatus> status_{CycleStatus::Starting};
  std::atomic<int64_t> begun_{0};
};

// Forwards to the history once it has registered; to a single in-memory
// cycle before.
class CycleRelay : public BackupCycleAccess {
 public:
  void SetTarget(BackupCycleAccess* target) { target_ = target; }
  CycleStatus CurrentStatus() override { return Target().CurrentStatus(); }
  void SetCurrentStatus(CycleStatus status) override { Target().SetCurrentStatus(status); }
  Utility::DateTime CurrentBegun() override { return Target().CurrentBegun(); }
  void CompleteCycle(CycleStatus status) override { Target().CompleteCycle(status); }
  void StartNewCycle() override { Target().StartNewCycle(); }
  void NotifyChanged() override { Target().NotifyChanged(); }
  void OnStatusTick() override { Target().OnStatusTick(); }
  void MarkActive() override { Target().MarkActive(); }

 private:
  BackupCycleAccess& Target() {
    BackupCycleAccess* target = target_.load();
    return target != nullptr ? *target : early_;
  }

  std::atomic<BackupCycleAccess*> target_{nullptr};
  SingleCycleStandIn early_;
};

// Without state files a start finds none, and the queues are rebuilt by
// crawling, as after a lost state.
class NoStateFiles : public QueueStateStore {
 public:
  bool SaveState(BackupQueueManager&, std::wstring*) override { return true; }
  void LoadState(BackupQueueManager& manager) override;
};

// Forwards to the controller once it has registered; nothing before.
class ControllerRelay : public ControllerAccess {
 public:
  void SetTarget(ControllerAccess* target) { target_ = target; }
  void PrepareManualUpload(const std::wstring& path) override {
    if (auto* target = target_.load()) target->PrepareManualUpload(path);
  }
  void PeriodicCheck() override {
    if (auto* target = target_.load()) target->PeriodicCheck();
  }
  void SetWakeEvent() override {
    if (auto* target = target_.load()) target->SetWakeEvent();
  }
  void SaveSettings() override {
    if (auto* target = target_.load()) target->SaveSettings();
  }

 private:
  std::atomic<ControllerAccess*> target_{nullptr};
};

// The process's relay, which the default queue manager talks to.
ControllerRelay& GetControllerRelay();
// The process's current backup cycle, which the default queue manager uses.
CycleRelay& GetCurrentCycle();

class NoRates : public TransferRates {
 public:
  double BytesPerSecond() override { return 0; }
  double FilesPerSecond() override { return 0; }
};

// Forwards to the statistics once they have registered; no rates before.
class TransferRatesRelay : public TransferRates {
 public:
  void SetTarget(TransferRates* target) { target_ = target; }
  double BytesPerSecond() override {
    auto* target = target_.load();
    return target != nullptr ? target->BytesPerSecond() : 0;
  }
  double FilesPerSecond() override {
    auto* target = target_.load();
    return target != nullptr ? target->FilesPerSecond() : 0;
  }

 private:
  std::atomic<TransferRates*> target_{nullptr};
};

// The process's relay, which the default queue manager asks for rates.
TransferRatesRelay& GetTransferRatesRelay();

}  // namespace KeptoraNative::Model
