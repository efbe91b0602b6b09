#pragma once

#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"

namespace KeptoraNative::Network {

// Called by those who caught a trust or secure-channel failure: logs the
// "HttpsCertificateWarning" text and raises the engine's certificate
// warning, unless a warning is being raised right now. Always false: the
// caller does not retry.
bool RaiseCertificateWarning(DiagnosticLog& log = DiagnosticLog::Instance(),
                             EngineNotificationCenter& engine = EngineNotificationCenter::Instance());

}  // namespace KeptoraNative::Network
