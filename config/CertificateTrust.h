#pragma once

#include <string>

namespace KeptoraNative {

// The certificate-trust location the HTTP transport uses: "default" for the
// HTTP library's own bundle, else a file of trusted authorities. Published
// from the "caCertPath" setting at every configuration load. Any thread.
std::wstring GetCertificateTrustLocation();
void SetCertificateTrustLocation(const std::wstring& location);

}  // namespace KeptoraNative
