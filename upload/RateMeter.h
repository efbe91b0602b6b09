#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/DateTime.h"

namespace KeptoraNative::Model {

// Bytes counted over a window of time that MeterRate closes. Not locked:
// its owner guards it.
struct RateMeter {
  Utility::DateTime windowStart = Utility::DateTime::Now();
  int64_t bytes = 0;
  // Bytes per second of the last closed window; -1 before the first.
  int32_t lastRate = -1;
};

// The meter's rate in bytes per second. A window shorter than 2 seconds,
// or one without bytes shorter than 10, is too short to say anything new:
// the last rate stands. Otherwise the window's rate becomes the last rate
// and a new window starts now.
int32_t MeterRate(RateMeter& meter);
void AddBytes(RateMeter& meter, int64_t bytes);

// Two meters fed by one dispatcher (one per kind of progress), with a
// slowly moving average of the rate of whichever was fed last. One thread
// feeds it; any thread may read it.
class RateMeterPair {
 public:
  // A progress report for meter `which` (0 or 1); `bytes` -1 reports
  // progress without bytes, which still takes a measurement of the meter
  // fed last.
  void OnProgress(int which, int64_t bytes);
  // The average rate in bytes per second; 1.0 before any measurement.
  double Smoothed() const;
  // MeterRate of meter `which`.
  int32_t Rate(int which);

 private:
  static size_t Index(int which) { return which == 0 ? 0 : 1; }

  mutable std::mutex lock_;
  RateMeter meters_[2];
  size_t current_ = 0;
  double smoothed_ = 1.0;
};

}  // namespace KeptoraNative::Model
