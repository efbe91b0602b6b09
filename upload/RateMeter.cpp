/*
 * Turns counted bytes into a rate per window of time and blends the rates into a moving average,
 * with one lock over both meters of a pair.
 */
#include "upload/RateMeter.h"

#include <algorithm>
#include <limits>

namespace KeptoraNative::Model {

using Utility::DateTime;

int32_t MeterRate(RateMeter& meter) {
  const DateTime now = DateTime::Now();
  const int64_t elapsedTicks = now.Raw() - meter.windowStart.Raw();
  const int64_t elapsedSeconds = elapsedTicks / DateTime::kTicksPerSecond;
  // Whole seconds, so 1.9 counts as 1; a clock set back gives a negative value and also ends here,
  // before the division.
  if (elapsedSeconds < 2) return meter.lastRate;
  if (meter.bytes == 0 && elapsedSeconds < 10) return meter.lastRate;
  const double elapsedMs = static_cast<double>(elapsedTicks) / DateTime::kTicksPerMillisecond;
  const double rate = static_cast<double>(meter.bytes) / elapsedMs * 1000;
  // Clamped before the conversion, which is undefined outside the range.
  const double bounded = std::clamp(rate, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max()));
  meter.lastRate = static_cast<int32_t>(bounded);
  meter.windowStart = now;
  meter.bytes = 0;
  return meter.lastRate;
}

void AddBytes(RateMeter& meter, int64_t bytes) { meter.bytes += bytes; }

void RateMeterPair::OnProgress(int which, int64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (bytes != -1) {
    current_ = Index(which);
    AddBytes(meters_[current_], bytes);
  }
  const int32_t rate = MeterRate(meters_[current_]);
  // Mixed in at each report, even when no window closed: at a steady 1000, 1.0 becomes 10.99, then
  // 20.88.
  if (rate != -1) smoothed_ = 0.01 * rate + 0.99 * smoothed_;
}

double RateMeterPair::Smoothed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return smoothed_;
}

int32_t RateMeterPair::Rate(int which) {
  std::lock_guard<std::mutex> hold(lock_);
  // Asking can close the window too; the average sees that rate at the next report at the
  // earliest.
  return MeterRate(meters_[Index(which)]);
}

}  // namespace KeptoraNative::Model
