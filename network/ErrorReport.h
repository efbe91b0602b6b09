#pragma once

#include <string>
#include <utility>

#include "config/Configuration.h"
#include "foundation/DiagnosticLog.h"

namespace KeptoraNative::Network {

// Tells the servers' error log what went wrong, on a connection of its own.
// Never raises: a report that cannot be delivered is only logged.
void SendErrorReport(const std::wstring& errorCode, const std::wstring& errorData, const std::wstring& path,
                     const Configuration& configuration = GetConfiguration(),
                     DiagnosticLog& log = DiagnosticLog::Instance());

// The results page of a file: its address and its query text (which holds
// the account's password: it goes to the user interface and nowhere else).
std::pair<std::wstring, std::wstring> ResultsPageAddress(const std::wstring& query,
                                                         const Configuration& configuration = GetConfiguration());

}  // namespace KeptoraNative::Network
