/*
 * Turns byte counts, rates and remaining seconds into user-interface text, and tells whether such
 * figures mean anything now. Numbers are written through a stream fixed to the classic locale,
 * while the words for days and hours come from GetText. The two predicates only answer; the
 * formatters don't consult them.
 */
#include "upload/StatusTexts.h"

#include <iomanip>
#include <locale>
#include <sstream>

#include "foundation/TextRepository.h"

namespace KeptoraNative::Model {

namespace {

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = kKilobyte * 1024;
constexpr int64_t kGigabyte = kMegabyte * 1024;
constexpr int64_t kSecondsPerDay = 86400;

// A stream with the same digits whatever the process's locale.
std::wostringstream PlainStream() {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

}  // namespace

std::wstring FormatByteCount(int64_t bytes) {
  std::wostringstream out = PlainStream();
  const double value = static_cast<double>(bytes);
  if (bytes >= kGigabyte) {
    out << std::fixed << std::setprecision(1) << value / kGigabyte << L" Gb";
  } else if (bytes > kMegabyte) {
    // The unit is chosen before rounding, so one byte short of a gigabyte prints 1024.0 Mb.
    out << std::fixed << std::setprecision(1) << value / kMegabyte << L" Mb";
  } else if (bytes > kKilobyte) {
    out << value / kKilobyte << L" Kb";
  } else {
    // Negative counts also end here, printed as they are.
    out << bytes << L" bytes";
  }
  return out.str();
}

std::wstring FormatByteRate(int64_t bytesPerSecond) { return FormatByteCount(bytesPerSecond) + L"/s"; }

std::wstring TimeToFinishText(int64_t seconds) {
  // Negative seconds are the estimate's "unknown", not a time in the past.
  if (seconds < 0) return GetText(L"Unknown");
  const int64_t days = seconds / kSecondsPerDay;
  const int64_t withinDay = seconds % kSecondsPerDay;
  std::wostringstream out = PlainStream();
  if (days == 0) {
    // setw lasts for one number only and is repeated, while setfill stays: 3661 gives 01:01:01.
    out << std::setfill(L'0') << std::setw(2) << withinDay / 3600 << L':' << std::setw(2) << withinDay % 3600 / 60
        << L':' << std::setw(2) << withinDay % 60;
  } else if (days <= 2) {
    // Minutes are dropped, not rounded: 95000 seconds is 1 day and 2 hours.
    out << days << L' ' << GetText(days == 1 ? L"Day" : L"Days") << L' ' << withinDay / 3600 << L' '
        << GetText(L"Hours");
  } else if (days <= 7) {
    // Whole days are compared, so 7.5 days still gets a number; Unknown starts at 8.
    out << static_cast<double>(seconds) / kSecondsPerDay << L' ' << GetText(L"Days");
  } else {
    return GetText(L"Unknown");
  }
  return out.str();
}

bool UploadMoving(bool active, bool offline, double recentBytesPerSecond) {
  return FinishTimeKnown(active, offline) && recentBytesPerSecond > 0;
}

bool FinishTimeKnown(bool active, bool offline) { return active && !offline; }

}  // namespace KeptoraNative::Model
