#include "foundation/UncaughtExceptionReporter.h"

#include <iostream>
#include <mutex>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace Ostrel::ThreadUtils {

namespace {

std::mutex g_lock;

void WriteToStandardError(const std::wstring& line) { std::cerr << Text::WideToUtf8(line) << std::endl; }

UncaughtExceptionSink& Sink() {
  static auto* sink = new UncaughtExceptionSink(WriteToStandardError);
  return *sink;
}

}  // namespace

void SetUncaughtExceptionSink(UncaughtExceptionSink sink) {
  std::lock_guard<std::mutex> hold(g_lock);
  Sink() = sink ? std::move(sink) : UncaughtExceptionSink(WriteToStandardError);
}

void ReportUncaughtException(const std::wstring& where) {
  std::wstring line = L"Unhandled exception in " + where + L": ";
  try {
    throw;
  } catch (const OstrelException& e) {
    line += e.Message();
  } catch (const std::exception& e) {
    line += Text::Utf8ToWide(e.what());
  } catch (...) {
    line += L"unknown exception";
  }
  UncaughtExceptionSink sink;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    sink = Sink();
  }
  sink(line);
}

}  // namespace Ostrel::ThreadUtils
