/*
 * Turns the exception being handled into one line of text and passes it to a replaceable sink,
 * which g_lock guards.
 */
#include "foundation/UncaughtExceptionReporter.h"

#include <mutex>

#include "foundation/DiagnosticLog.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace Ostrel::ThreadUtils {

namespace {

std::mutex g_lock;

void WriteToDiagnosticLog(const std::wstring& line) { DiagnosticLog::Instance().Write(line); }

UncaughtExceptionSink& Sink() {
  static auto* sink = new UncaughtExceptionSink(WriteToDiagnosticLog);
  return *sink;
}

}  // namespace

void SetUncaughtExceptionSink(UncaughtExceptionSink sink) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sink() = sink ? std::move(sink) : UncaughtExceptionSink(WriteToDiagnosticLog);
}

void ReportUncaughtException(const std::wstring& where) {
  std::wstring line = L"Unhandled exception in " + where + L": ";
  try {
    // Rethrows the exception being handled to learn its type; with none being handled this would
    // end the process.
    throw;
  } catch (const OstrelException& e) {
    line += e.Message();
  } catch (const std::exception& e) {
    line += Text::Utf8ToWide(e.what());
  } catch (...) {
    line += L"unknown exception";
  }
  // The sink is copied under the lock and called after its release, so a sink may itself replace
  // the sink without a deadlock.
  UncaughtExceptionSink sink;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    sink = Sink();
  }
  sink(line);
}

}  // namespace Ostrel::ThreadUtils
