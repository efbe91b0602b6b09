#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "config/ArchiveSupport.h"
#include "foundation/DateTime.h"

namespace KeptoraNative::Model {

// A count that the dispatcher and the prefetcher advance at the same time
// while other threads read it. Copies take its value.
class StatisticsCounter {
 public:
  StatisticsCounter() = default;
  StatisticsCounter(const StatisticsCounter& other) : value_(other) {}
  StatisticsCounter& operator=(const StatisticsCounter& other) {
    value_.store(other, std::memory_order_relaxed);
    return *this;
  }
  StatisticsCounter& operator=(int64_t value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  StatisticsCounter& operator+=(int64_t step) {
    value_.fetch_add(step, std::memory_order_relaxed);
    return *this;
  }
  operator int64_t() const { return value_.load(std::memory_order_relaxed); }
  bool operator==(const StatisticsCounter& other) const { return int64_t{*this} == int64_t{other}; }
  // The count so far, the counter left at `value` in the same step: an
  // increment from another thread lands on one side, never on neither.
  int64_t Exchange(int64_t value) { return value_.exchange(value, std::memory_order_relaxed); }

  // Archived as the plain number it holds. Saving only reads it: a write
  // back would drop an increment made meanwhile.
  template <class Archive>
  void Serialize(Archive& archive, const char* name) {
    int64_t value = *this;
    archive& boost::serialization::make_nvp(name, value);
    if constexpr (Archive::is_loading::value) *this = value;
  }

 private:
  std::atomic<int64_t> value_{0};
};

// A time stamp of the statistics that one thread sets while another reads
// it (the crawler's, the session start). Copies take its value.
class StatisticsTime {
 public:
  StatisticsTime() = default;
  StatisticsTime(const StatisticsTime& other) : ticks_(other.Raw()) {}
  StatisticsTime& operator=(const StatisticsTime& other) {
    ticks_.store(other.Raw(), std::memory_order_relaxed);
    return *this;
  }
  StatisticsTime& operator=(Utility::DateTime time) {
    ticks_.store(time.Raw(), std::memory_order_relaxed);
    return *this;
  }
  operator Utility::DateTime() const { return Utility::DateTime(Raw()); }
  int64_t Raw() const { return ticks_.load(std::memory_order_relaxed); }
  bool IsSet() const { return Utility::DateTime(Raw()).IsSet(); }
  bool operator==(const StatisticsTime& other) const { return Raw() == other.Raw(); }

  // Archived as the time it holds; saving only reads it.
  template <class Archive>
  void Serialize(Archive& archive, const char* name) {
    Utility::DateTime time = *this;
    archive& boost::serialization::make_nvp(name, time);
    if constexpr (Archive::is_loading::value) *this = time;
  }

 private:
  std::atomic<int64_t> ticks_{0};
};

// The statistics of one backup period, kept in the configuration and copied
// into each completed backup cycle.
struct BackupStatistics1 {
  StatisticsTime dateBackupSessionStart;
  StatisticsTime dateCrawlingLastFinished;
  StatisticsTime dateCrawlingLastStarted;
  StatisticsTime dateBackupStopped;
  StatisticsCounter numSegmentsPhysicallySent;
  StatisticsCounter numSegmentsAlreadyHaveit;
  StatisticsCounter numFilesAlreadyHaveit;
  StatisticsCounter numFilesActuallyTransferred;
  StatisticsCounter numFilesFailed;
  StatisticsCounter numFilesSuccess;
  StatisticsCounter numSegmentsFailed;
  StatisticsCounter numFilesTransferredAtBeginningOfSession;

  // A new period: starts now, every count and time 0.
  void Reset() { TakeForNewPeriod(); }
  // The period that ends, and a new one begun in the same step for each
  // count, so that no increment is lost between the two.
  BackupStatistics1 TakeForNewPeriod() {
    BackupStatistics1 ended;
    ended.dateBackupSessionStart = dateBackupSessionStart;
    ended.dateCrawlingLastFinished = dateCrawlingLastFinished;
    ended.dateCrawlingLastStarted = dateCrawlingLastStarted;
    ended.dateBackupStopped = dateBackupStopped;
    for (auto [from, to] : Counters(ended)) *to = from->Exchange(0);
    dateCrawlingLastFinished = Utility::DateTime();
    dateCrawlingLastStarted = Utility::DateTime();
    dateBackupStopped = Utility::DateTime();
    dateBackupSessionStart = Utility::DateTime::Now();
    return ended;
  }

  bool operator==(const BackupStatistics1&) const = default;

 private:
  // Each count of this object beside the same count of `other`.
  std::array<std::pair<StatisticsCounter*, StatisticsCounter*>, 8> Counters(BackupStatistics1& other) {
    return {{{&numSegmentsPhysicallySent, &other.numSegmentsPhysicallySent},
             {&numSegmentsAlreadyHaveit, &other.numSegmentsAlreadyHaveit},
             {&numFilesAlreadyHaveit, &other.numFilesAlreadyHaveit},
             {&numFilesActuallyTransferred, &other.numFilesActuallyTransferred},
             {&numFilesFailed, &other.numFilesFailed},
             {&numFilesSuccess, &other.numFilesSuccess},
             {&numSegmentsFailed, &other.numSegmentsFailed},
             {&numFilesTransferredAtBeginningOfSession, &other.numFilesTransferredAtBeginningOfSession}}};
  }

 public:
  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    using boost::serialization::make_nvp;
    dateBackupSessionStart.Serialize(archive, "dateBackupSessionStart");
    dateCrawlingLastFinished.Serialize(archive, "dateCrawlingLastFinished");
    dateCrawlingLastStarted.Serialize(archive, "dateCrawlingLastStarted");
    dateBackupStopped.Serialize(archive, "dateBackupStopped");
    numSegmentsPhysicallySent.Serialize(archive, "numSegmentsPhysicallySent");
    numSegmentsAlreadyHaveit.Serialize(archive, "numSegmentsAlreadyHaveit");
    numFilesAlreadyHaveit.Serialize(archive, "numFilesAlreadyHaveit");
    numFilesActuallyTransferred.Serialize(archive, "numFilesActuallyTransferred");
    numFilesFailed.Serialize(archive, "numFilesFailed");
    numFilesSuccess.Serialize(archive, "numFilesSuccess");
    numSegmentsFailed.Serialize(archive, "numSegmentsFailed");
    numFilesTransferredAtBeginningOfSession.Serialize(archive, "numFilesTransferredAtBeginningOfSession");
  }
};

}  // namespace KeptoraNative::Model

BOOST_CLASS_VERSION(KeptoraNative::Model::BackupStatistics1, 0)
