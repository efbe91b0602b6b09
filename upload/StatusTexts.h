#pragma once

#include <cstdint>
#include <string>

namespace KeptoraNative::Model {

// "1.5 Gb", "2.0 Mb", "1.00098 Kb", "1024 bytes": gigabytes and megabytes
// with one decimal, kilobytes with up to six significant digits. A count
// just at 1 MiB still reads in kilobytes (1024 Kb).
std::wstring FormatByteCount(int64_t bytes);
// FormatByteCount + "/s"
std::wstring FormatByteRate(int64_t bytesPerSecond);

// The remaining time for the user: "hh:mm:ss" under a day; whole days and
// hours for one or two days; days with a fraction up to a week; the text
// of "Unknown" beyond, and for a negative (unknown) estimate.
std::wstring TimeToFinishText(int64_t seconds);

// Whether a rate means anything now: the backup is active, the servers
// answer, and the transfers' own meter saw bytes in its last window (-1
// before its first, 0 after ten seconds without a byte). Otherwise no rate
// is shown, rather than a stale one or the average's starting value.
bool UploadMoving(bool active, bool offline, double recentBytesPerSecond);
// A time to finish is known only while the backup is active and the
// servers answer; suspended or offline it is unknown, not days.
bool FinishTimeKnown(bool active, bool offline);

}  // namespace KeptoraNative::Model
