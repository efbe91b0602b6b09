#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Ostrel::ThreadUtils {

// Where exceptions that escape a thread body or a timer callback are
// reported. They end the thread (or that one callback), never the process.
using UncaughtExceptionSink = std::function<void(const std::wstring& line)>;

// Replaces the sink; nullptr restores the default, which writes the line
// to the diagnostic log.
void SetUncaughtExceptionSink(UncaughtExceptionSink sink);

// Describes the exception currently being handled and hands it to the sink.
// Call only from inside a catch block. `where` names the thread or timer.
void ReportUncaughtException(const std::wstring& where);

}  // namespace Ostrel::ThreadUtils
