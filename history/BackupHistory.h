#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"
#include "history/BackupCycle.h"
#include "history/HistorySources.h"
#include "queue/QueueCollaborators.h"

namespace KeptoraNative::Model {

// The backup cycles, newest first: never empty, at most kMostCycles. The
// newest is the current one, which the status tick, the dispatchers and the
// controller move through its states. Nothing calls out (to the sources or
// the observers) while the history's lock is held.
class BackupHistory final : public BackupCycleAccess {
 public:
  using ChangeObserver = Ostrel::SignalEventNotification1<OnHistoryChangedTag>;
  static constexpr size_t kMostCycles = 100;

  // `veryFast`: the engine's test mode, with no minimum interval between
  // new cycles and 30 seconds instead of a day before a completed cycle is
  // followed by a new one.
  explicit BackupHistory(bool veryFast);

  // Until the sources are set, nothing is captured and the status tick does
  // nothing. They must outlive the history or be replaced first.
  void SetSources(HistorySources* sources) { sources_ = sources; }

  // The cycle at `index` (0 = current), or none outside the history. The
  // current cycle's captured figures are refreshed first while it is open,
  // so that what is shown is live; a completed or aborted cycle keeps what
  // it captured when it ended, which the live figures of the next period
  // would otherwise replace.
  std::shared_ptr<BackupCycle> GetCycle(int64_t index);
  int64_t Count();
  std::vector<std::shared_ptr<BackupCycle>> Cycles();
  // Makes `cycles` (newest first) the history, the newest kMostCycles of
  // them; an empty list changes nothing.
  void Adopt(std::vector<std::shared_ptr<BackupCycle>> cycles);

  // Fired whenever the current cycle changes state.
  Ostrel::EventSource<ChangeObserver> changed;

  // BackupCycleAccess
  CycleStatus CurrentStatus() override { return Current()->Status(); }
  void SetCurrentStatus(CycleStatus status) override;
  Utility::DateTime CurrentBegun() override;
  void CompleteCycle(CycleStatus status) override;
  void StartNewCycle() override;
  void NotifyChanged() override;
  void OnStatusTick() override;
  void MarkActive() override;

 private:
  std::shared_ptr<BackupCycle> Current();
  // Moves the current cycle from `from` to `to`; false when it was not in `from`.
  bool Move(CycleStatus from, CycleStatus to);
  // Copies the live figures into `cycle`; with `onlyWhileOpen`, not once it
  // has been completed or aborted (even meanwhile).
  // The period's statistics are `statistics` when given, else the live ones.
  void Capture(BackupCycle& cycle, HistorySources& sources, bool onlyWhileOpen,
               const BackupStatistics1* statistics = nullptr);
  // Whether a completed cycle that began at `begun` is due to be followed by
  // a new one; notes the check when it is.
  bool NewCycleDue(Utility::DateTime begun);

  const int64_t minIntervalSeconds_;
  const int64_t minCycleAgeSeconds_;
  std::atomic<HistorySources*> sources_{nullptr};
  std::mutex lock_;
  std::vector<std::shared_ptr<BackupCycle>> cycles_;  // guarded by lock_
  Utility::DateTime lastNewCycleCheck_;               // guarded by lock_
};

// The process's history, in the engine's test mode when the start-up options
// ask for it.
BackupHistory& GetBackupHistory();

}  // namespace KeptoraNative::Model
