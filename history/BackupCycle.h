#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "config/BackupStatistics1.h"
#include "foundation/DateTime.h"
#include "queue/FileBackupStatus.h"
#include "queue/QueueCollaborators.h"
#include "upload/BackupStatistics2.h"

namespace KeptoraNative::Model {

// What one backup cycle holds.
struct BackupCycleRecord {
  Utility::DateTime timeBegun;      // when it first became active; 0 until then
  Utility::DateTime TimeCompleted;  // when it was completed or aborted; 0 while open
  CycleStatus Status = CycleStatus::Starting;
  BackupStatistics1 StatisticsAtCompletion;
  BackupStatusStatistics2Static RunningStatisticsAtCompletion;
  std::vector<FileBackupStatus> ReportedFailures;

  bool operator==(const BackupCycleRecord&) const = default;
};

// One backup cycle of the history. The status tick, the dispatchers, the
// main loop and the user-interface link all reach the current cycle, so
// every access goes through its lock.
class BackupCycle {
 public:
  BackupCycle() = default;
  explicit BackupCycle(BackupCycleRecord record) : record_(std::move(record)) {}
  BackupCycle(const BackupCycle&) = delete;
  BackupCycle& operator=(const BackupCycle&) = delete;

  BackupCycleRecord Record() const {
    std::lock_guard<std::mutex> hold(lock_);
    return record_;
  }
  CycleStatus Status() const {
    std::lock_guard<std::mutex> hold(lock_);
    return record_.Status;
  }
  // Changes the record under the lock; `change` must not call out.
  void Update(const std::function<void(BackupCycleRecord&)>& change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(record_);
  }

  // Cycles an archive load allocates are recorded (see CycleAllocations).
  static void* operator new(std::size_t size);
  static void operator delete(void* cycle, std::size_t size);

  // Archived as its fields, in their order.
  template <class Archive>
  void save(Archive& archive, unsigned int /*version*/) const {
    BackupCycleRecord record = Record();
    auto status = static_cast<int32_t>(record.Status);
    Fields(archive, record, status);
  }
  template <class Archive>
  void load(Archive& archive, unsigned int /*version*/) {
    BackupCycleRecord record;
    int32_t status = 0;
    Fields(archive, record, status);
    if (status < 0 || status > static_cast<int32_t>(CycleStatus::Aborted)) {
      throw std::runtime_error("a backup cycle has an unknown status");
    }
    record.Status = static_cast<CycleStatus>(status);
    Update([&record](BackupCycleRecord& own) { own = std::move(record); });
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()

 private:
  template <class Archive>
  static void Fields(Archive& archive, BackupCycleRecord& record, int32_t& status) {
    using boost::serialization::make_nvp;
    archive& make_nvp("timeBegun", record.timeBegun);
    archive& make_nvp("TimeCompleted", record.TimeCompleted);
    archive& make_nvp("Status", status);
    archive& make_nvp("StatisticsAtCompletion", record.StatisticsAtCompletion);
    archive& make_nvp("RunningStatisticsAtCompletion", record.RunningStatisticsAtCompletion);
    archive& make_nvp("ReportedFailures", record.ReportedFailures);
  }

  mutable std::mutex lock_;
  BackupCycleRecord record_;
};

// While one exists on a thread, every cycle allocated on that thread is
// recorded. An archive reader that fails part way frees the list it was
// filling but not the cycles in it; the cycles the caller does not Keep()
// are freed when this ends.
class CycleAllocations {
 public:
  CycleAllocations();
  ~CycleAllocations();
  CycleAllocations(const CycleAllocations&) = delete;
  CycleAllocations& operator=(const CycleAllocations&) = delete;

  // `cycle`, which this recorded, now belongs to the caller. False when it
  // was not recorded here or was kept already.
  bool Keep(BackupCycle* cycle);

 private:
  std::unordered_set<void*> made_;
  std::unordered_set<void*>* outer_;
};

}  // namespace KeptoraNative::Model

BOOST_CLASS_VERSION(KeptoraNative::Model::BackupCycle, 0)
