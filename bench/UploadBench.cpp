// Upload throughput: 256 MiB posted through the web-service poster as
// multipart segments of 1 MiB over one kept-alive HTTPS connection to a
// local sink, with the process's peak resident memory.
//
//   upload_bench PORT CA_FILE [MIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/SinkPoster.h"
#include "platform/ProcessMemory.h"

// Times repeated posts of one pattern segment to the local sink. Each round builds a new form with
// the running number in `sn`, posts it and checks the answer, so the time covers building the form
// as well as sending it. The first unexpected answer ends the run with code 1, and missing
// arguments end it with code 2.
int main(int argc, char** argv) {
  using namespace KeptoraNative;
  if (argc < 3) {
    std::fprintf(stderr, "usage: upload_bench PORT CA_FILE [MIB]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int mebibytes = argc > 3 ? std::atoi(argv[3]) : 256;
  KeptoraBench::SinkPoster sink(port, argv[2]);
  Model::WebserviceRequestPoster& poster = sink.poster();
  const Configuration& configuration = sink.configuration();
  poster.SetBinary(true);

  // Built before the clock starts, and already resident when the first memory sample is taken.
  const std::vector<uint8_t> segment = KeptoraBench::PatternBytes(1 << 20);

  int64_t peak = Platform::ResidentMemoryBytes();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < mebibytes; ++i) {
    Network::RequestForm form(true);
    form.AddField(L"a", L"s");
    form.AddField(L"sn", std::to_wstring(i));
    Network::BuildCommonFields(form, configuration);
    form.AddFilePart(L"fc", segment);
    std::wstring answer = poster.PostForm(form, true);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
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
