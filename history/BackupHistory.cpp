/*
 * Moves the current backup cycle through its states and keeps the list of earlier ones. A status
 * tick turns Running into Suspending once nothing is pending; a later tick either publishes
 * completion or goes back to Running. After an ended cycle the tick asks the sources for a new one
 * when enough time has passed. The history's lock guards the list and the time of the last check,
 * each cycle's own lock guards its record, and the sources are called with neither held.
 */
#include "history/BackupHistory.h"

#include <limits>
#include <utility>

#include "config/StartupOptions.h"

namespace KeptoraNative::Model {

namespace {

using Utility::DateTime;

// Seconds from `earlier` to `later`, saturated: a time read from a damaged
// file may be anything.
int64_t SecondsBetween(DateTime later, DateTime earlier) {
  int64_t ticks = 0;
  // The difference of two extreme times may not fit: a later time at the largest int64 and an
  // earlier one of -1 tick overflow, and give the largest value.
  if (__builtin_sub_overflow(later.Raw(), earlier.Raw(), &ticks)) {
    return later.Raw() > earlier.Raw() ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return ticks / DateTime::kTicksPerSecond;
}

}  // namespace

BackupHistory::BackupHistory(bool veryFast)
    : minIntervalSeconds_(veryFast ? 0 : 20 * 60),
      minCycleAgeSeconds_(veryFast ? 30 : 86400),
      cycles_{std::make_shared<BackupCycle>()},
      lastNewCycleCheck_(DateTime::Now()) {}

std::shared_ptr<BackupCycle> BackupHistory::Current() {
  std::lock_guard<std::mutex> hold(lock_);
  return cycles_.front();
}

std::shared_ptr<BackupCycle> BackupHistory::GetCycle(int64_t index) {
  std::shared_ptr<BackupCycle> cycle;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || index >= static_cast<int64_t>(cycles_.size())) return nullptr;
    cycle = cycles_[static_cast<size_t>(index)];
  }
  // The block above has released the lock, since Capture calls the sources. The shared pointer
  // keeps the cycle alive even if the list drops it meanwhile.
  if (HistorySources* sources = sources_.load(); index == 0 && sources != nullptr) Capture(*cycle, *sources, true);
  return cycle;
}

int64_t BackupHistory::Count() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int64_t>(cycles_.size());
}

std::vector<std::shared_ptr<BackupCycle>> BackupHistory::Cycles() {
  std::lock_guard<std::mutex> hold(lock_);
  return cycles_;
}

void BackupHistory::Adopt(std::vector<std::shared_ptr<BackupCycle>> cycles) {
  if (cycles.empty()) return;
  // The newest come first, so cutting the tail drops the oldest: of 120 cycles, 0 to 99 stay.
  if (cycles.size() > kMostCycles) cycles.resize(kMostCycles);
  std::lock_guard<std::mutex> hold(lock_);
  cycles_ = std::move(cycles);
}

void BackupHistory::SetCurrentStatus(CycleStatus status) {
  Current()->Update([status](BackupCycleRecord& record) { record.Status = status; });
}

DateTime BackupHistory::CurrentBegun() {
  DateTime begun;
  Current()->Update([&begun](BackupCycleRecord& record) { begun = record.timeBegun; });
  return begun;
}

// Test and change happen in one Update, so a state set by another thread in between is not
// overwritten.
bool BackupHistory::Move(CycleStatus from, CycleStatus to) {
  bool moved = false;
  Current()->Update([&](BackupCycleRecord& record) {
    moved = record.Status == from;
    if (moved) record.Status = to;
  });
  return moved;
}

void BackupHistory::Capture(BackupCycle& cycle, HistorySources& sources, bool onlyWhileOpen,
                            const BackupStatistics1* given) {
  BackupStatusStatistics2Static snapshot = sources.StatusSnapshot();
  std::vector<FileBackupStatus> failures = sources.FailureRecords();
  // The period's statistics last, so that they are the latest value.
  BackupStatistics1 statistics = given != nullptr ? *given : sources.LiveStatistics();
  cycle.Update([&](BackupCycleRecord& record) {
    // Checked under the cycle's lock, after the sources were read: a cycle that ended while the
    // figures were being gathered keeps its own.
    if (onlyWhileOpen && (record.Status == CycleStatus::Completed || record.Status == CycleStatus::Aborted)) return;
    record.StatisticsAtCompletion = statistics;
    record.RunningStatisticsAtCompletion = std::move(snapshot);
    record.ReportedFailures = std::move(failures);
  });
}

void BackupHistory::CompleteCycle(CycleStatus status) {
  std::shared_ptr<BackupCycle> cycle = Current();
  const DateTime now = DateTime::Now();
  // The status is set before the figures are captured, so a refresh from GetCycle can no longer
  // replace them. That is also why Capture is told below to write to an ended cycle.
  cycle->Update([&](BackupCycleRecord& record) {
    record.TimeCompleted = now;
    record.Status = status;
  });
  if (HistorySources* sources = sources_.load()) {
    // The counts end the cycle and begin a new statistics period in one
    // step: an increment from a worker meanwhile is counted in one of them.
    const BackupStatistics1 ended = sources->LiveStatistics().TakeForNewPeriod();
    Capture(*cycle, *sources, false, &ended);
  }
  NotifyChanged();
}

void BackupHistory::StartNewCycle() {
  std::lock_guard<std::mutex> hold(lock_);
  cycles_.insert(cycles_.begin(), std::make_shared<BackupCycle>());
  while (cycles_.size() > kMostCycles) cycles_.pop_back();
}

void BackupHistory::NotifyChanged() { changed.Fire(OnHistoryChangedTag{}); }

void BackupHistory::MarkActive() {
  const DateTime now = DateTime::Now();
  bool changedState = false;
  Current()->Update([&](BackupCycleRecord& record) {
    if (record.Status == CycleStatus::Starting) {
      record.timeBegun = now;
    } else if (record.Status == CycleStatus::Completed || record.Status == CycleStatus::Aborted) {
      // An ended cycle is reopened, not replaced: timeBegun stays, so its age still counts from
      // the first start.
      record.TimeCompleted = DateTime();
    } else {
      return;
    }
    record.Status = CycleStatus::Running;
    changedState = true;
  });
  if (!changedState) return;
  // Once for the status, once for the time.
  NotifyChanged();
  NotifyChanged();
}

bool BackupHistory::NewCycleDue(DateTime begun) {
  const DateTime now = DateTime::Now();
  std::lock_guard<std::mutex> hold(lock_);
  // With the normal limits, a cycle begun 90000 seconds ago is old enough (86400), but 600 seconds
  // after the last accepted check the answer is still false (1200). A refusal leaves
  // lastNewCycleCheck_ alone, so the wait is not prolonged. A clock set back gives a negative
  // difference, which is not due either.
  if (SecondsBetween(now, lastNewCycleCheck_) < minIntervalSeconds_) return false;
  if (SecondsBetween(now, begun) < minCycleAgeSeconds_) return false;
  lastNewCycleCheck_ = now;
  return true;
}

void BackupHistory::OnStatusTick() {
  HistorySources* sources = sources_.load();
  if (sources == nullptr) return;
  std::shared_ptr<BackupCycle> cycle = Current();
  switch (cycle->Status()) {
    case CycleStatus::Running:
      if (sources->PendingFiles() == 0 && Move(CycleStatus::Running, CycleStatus::Suspending)) NotifyChanged();
      break;
    case CycleStatus::Suspending:
      // The queue must be empty on this tick too, and something must have been done. Publishing
      // does not change the state here; CompleteCycle is what ends the cycle.
      if (sources->PendingFiles() == 0 && sources->DoneFiles() > 0) {
        sources->PublishBackupComplete();
      } else if (Move(CycleStatus::Suspending, CycleStatus::Running)) {
        NotifyChanged();
      }
      break;
    case CycleStatus::Completed:
    case CycleStatus::Aborted:
      if (NewCycleDue(cycle->Record().timeBegun)) sources->NewBackupCycle();
      break;
    // A cycle that has not begun waits for MarkActive; the tick does not move it.
    case CycleStatus::Starting:
      break;
  }
}

BackupHistory& GetBackupHistory() {
  static auto* history = new BackupHistory(GetStartupOptions().veryFast != 0);  // never destroyed: used until exit
  return *history;
}

}  // namespace KeptoraNative::Model
