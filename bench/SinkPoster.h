// The engine's web-service poster aimed at a local HTTPS sink
// (bench/https_sink.py), as the upload benchmarks post through it.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "network/WebserviceRequestPoster.h"

namespace KeptoraBench {

class SinkPoster {
 public:
  // The sink at 127.0.0.1:`port`, its certificate signed by `caFile`.
  SinkPoster(int port, const char* caFile)
      : configuration_(Platform::SystemEnvironment::Default()), poster_(configuration_, &connection_, quiet_) {
    KeptoraNative::Network::InitializeHttpLibrary();
    KeptoraNative::SetCertificateTrustLocation(Ostrel::Text::Utf8ToWide(caFile));
    configuration_.UserName = L"bench";
    configuration_.PassWord = L"bench";
    poster_.SetTarget(L"https://127.0.0.1:" + std::to_wstring(port) + L"/");
  }

  KeptoraNative::Model::WebserviceRequestPoster& poster() { return poster_; }
  const KeptoraNative::Configuration& configuration() const { return configuration_; }

 private:
  KeptoraNative::Configuration configuration_;
  std::ostringstream quiet_;
  KeptoraNative::Network::ConnectionTokenHolder connection_;
  KeptoraNative::Model::WebserviceRequestPoster poster_;  // last: it refers to the members above
};

// `size` bytes of a fixed pattern, the body the benchmarks post.
inline std::vector<uint8_t> PatternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

}  // namespace KeptoraBench
