#pragma once

#include <cstdint>
#include <string>

#include "foundation/DateTime.h"
#include "foundation/DiagnosticLog.h"

namespace KeptoraNative {

// The copy procedure's account of itself, written to the diagnostic log. A
// line goes out when its level is at most the verbosity: 2 for the outcome
// (success and the failures), 3 for the start, the copied file and the
// summaries, 4 for detail.
class ProcedureOutput {
 public:
  static constexpr int kOutcome = 2;
  static constexpr int kProgress = 3;
  static constexpr int kDetail = 4;

  ProcedureOutput(DiagnosticLog& log, int verbosity) : log_(log), verbosity_(verbosity) {}

  void Write(int level, const std::wstring& text) const {
    if (level <= verbosity_) log_.Write(text);
  }

 private:
  DiagnosticLog& log_;
  int verbosity_;
};

// A byte count as the summary shows it: two decimals and "bytes", "KB", "MB"
// or "GB", a step of 1024 taken while the value exceeds 1024 ("1024.00
// bytes", "1.00 KB" for 1025).
std::wstring ScaledSize(int64_t bytes);

// "yyyy-MM-dd HH:mm:ss", in UTC like the log's own time stamps.
std::wstring SummaryTime(Utility::DateTime time);

}  // namespace KeptoraNative
