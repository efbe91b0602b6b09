// The cost of HTTPS requests alone, as a first backup of small files makes
// them: PAIRS pairs of a form without content (a duplicate check) and a form
// carrying BYTES bytes (an upload), posted through the engine's poster over
// one kept-alive connection to a local sink. Prints the requests made and
// this process's CPU seconds.
//
//   request_bench PORT CA_FILE PAIRS BYTES
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/SinkPoster.h"

namespace {

double CpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace KeptoraNative;
  if (argc != 5) {
    std::fprintf(stderr, "usage: request_bench PORT CA_FILE PAIRS BYTES\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long pairs = std::atol(argv[3]);
  const long bytes = std::atol(argv[4]);
  if (port <= 0 || pairs <= 0 || bytes < 0) {
    std::fprintf(stderr, "request_bench: PORT and PAIRS must be positive, BYTES not negative\n");
    return 2;
  }
  KeptoraBench::SinkPoster sink(port, argv[2]);
  Model::WebserviceRequestPoster& poster = sink.poster();
  const Configuration& configuration = sink.configuration();

  const std::vector<uint8_t> content = KeptoraBench::PatternBytes(static_cast<size_t>(bytes));
  const std::wstring checksum(40, L'A');
  const std::wstring name = Network::UrlEncode(L"/home/user/Documents/folder-017/report-004711.txt");

  const double before = CpuSeconds();
  for (long i = 0; i < 2 * pairs; ++i) {
    const bool upload = i % 2 == 1;
    poster.SetBinary(upload);
    Network::RequestForm form(upload, true);  // a check is url-encoded, an upload multipart
    form.AddField(L"a", upload ? L"s" : L"hi");
    form.AddField(L"cs", checksum);
    form.AddField(L"s", std::to_wstring(bytes));
    form.AddField(L"sn", L"-1");
    Network::BuildCommonFields(form, configuration);
    form.AddField(L"nameoffile", name);
    if (upload) form.AddFilePart(L"fc", content);
    const std::wstring answer = poster.PostForm(form, upload);
    if (answer.rfind(L"resp=1", 0) != 0) {
      std::fprintf(stderr, "request %ld: unexpected answer\n", i);
      return 1;
    }
  }
  std::printf("requests=%ld cpu=%.3f\n", 2 * pairs, CpuSeconds() - before);
  return 0;
}
