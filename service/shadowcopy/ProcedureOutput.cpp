/*
 * Turns a byte count and a moment into the text shown in the copy procedure's summary lines;
 * neither function keeps any state.
 */
#include "service/shadowcopy/ProcedureOutput.h"

#include <cstdio>
#include <iterator>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

std::wstring ScaledSize(int64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second condition stops at the last unit, so 5 * 1024^4 bytes show as "5120.00 GB" instead
  // of running past the table.
  while (value > 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", value, kUnits[unit]);
  return Ostrel::Text::Utf8ToWide(text);
}

std::wstring SummaryTime(Utility::DateTime time) {
  const Utility::CivilTime civil = time.ToCivilUtc();
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(civil.year), civil.month,
                civil.day, civil.hour, civil.minute, civil.second);
  return Ostrel::Text::Utf8ToWide(text);
}

}  // namespace KeptoraNative
