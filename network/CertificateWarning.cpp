/*
 * Writes and fires the certificate warning behind one atomic flag, whose exchange lets a single
 * caller through until the flag is cleared.
 */
#include "network/CertificateWarning.h"

#include <atomic>

#include "foundation/TextRepository.h"

namespace KeptoraNative::Network {

namespace {

std::atomic<bool> g_raising{false};

}  // namespace

bool RaiseCertificateWarning(DiagnosticLog& log, EngineNotificationCenter& engine) {
  if (g_raising.exchange(true)) return false;
  log.Write(GetText(L"HttpsCertificateWarning"));
  engine.certificateWarning.Fire();
  g_raising = false;
  return false;
}

}  // namespace KeptoraNative::Network
