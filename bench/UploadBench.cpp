// Upload throughput: 256 MiB posted through the web-service poster as
// multipart segments of 1 MiB over one kept-alive HTTPS connection to a
// local sink, with the process's peak resident memory.
//
//   upload_bench PORT CA_FILE [MIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "network/WebserviceRequestPoster.h"
#include "platform/ProcessMemory.h"

int main(int argc, char** argv) {
  using namespace KeptoraNative;
  if (argc < 3) {
    std::fprintf(stderr, "usage: upload_bench PORT CA_FILE [MIB]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int mebibytes = argc > 3 ? std::atoi(argv[3]) : 256;
  Network::InitializeHttpLibrary();
  SetCertificateTrustLocation(Ostrel::Text::Utf8ToWide(argv[2]));

  Configuration configuration(Platform::SystemEnvironment::Default());
  configuration.UserName = L"bench";
  configuration.PassWord = L"bench";
  std::ostringstream quiet;
  Network::ConnectionTokenHolder connection;
  Model::WebserviceRequestPoster poster(configuration, &connection, quiet);
  poster.SetTarget(L"https://127.0.0.1:" + std::to_wstring(port) + L"/");
  poster.SetBinary(true);

  std::vector<uint8_t> segment(1 << 20);
  for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<uint8_t>(i * 131 + 7);

  int64_t peak = Platform::ResidentMemoryBytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < mebibytes; ++i) {
    Network::RequestForm form(true);
    form.AddField(L"a", L"s");
    form.AddField(L"sn", std::to_wstring(i));
    Network::BuildCommonFields(form, configuration);
    form.AddFilePart(L"fc", segment);
    std::wstring answer = poster.PostForm(form, true);
    if (answer.rfind(L"resp=1", 0) != 0) {
      std::fprintf(stderr, "segment %d: unexpected answer\n", i);
      return 1;
    }
    int64_t resident = Platform::ResidentMemoryBytes();
    if (resident > peak) peak = resident;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  engine PostBytes:  %7.1f MiB/s   (%d MiB in %.2f s, peak resident memory %.1f MiB)\n",
              mebibytes / seconds, mebibytes, seconds, static_cast<double>(peak) / (1 << 20));
  return 0;
}
