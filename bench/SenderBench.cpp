// Uploading one large file in segments to the reference server, as the
// engine's file sender does it: the time, the CPU seconds and the peak
// resident memory of this process.
//
//   sender_bench PORT CA_FILE FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "config/CertificateTrust.h"
#include "foundation/TextConversion.h"
#include "upload/FileSender.h"

namespace {

// Adds user and system time, each split into whole seconds and microseconds: 1 s and 250,000 us
// count as 1.25.
double CpuSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Exits with 2 on wrong usage and 1 on a failed upload. A missed memory target is only printed and
// still exits with 0.
int main(int argc, char** argv) {
  using namespace KeptoraNative;
  using namespace KeptoraNative::Model;
  if (argc != 4) {
    std::fprintf(stderr, "usage: sender_bench PORT CA_FILE FILE\n");
    return 2;
  }
  // The call takes no object, so the setting is shared by the process; it is made before the
  // sender exists.
  SetCertificateTrustLocation(Ostrel::Text::Utf8ToWide(argv[2]));
  Configuration configuration(Platform::SystemEnvironment::Default());
  configuration.baseServerDomain = L"localhost:" + Ostrel::Text::Utf8ToWide(argv[1]);
  configuration.UserName = L"demo";
  configuration.PassWord = L"demo";
  StartupOptions options;
  options.veryFast = 1;  // no pause between segments: the rate of the transfer itself
  // The log and the sender both write here, which keeps their text out of the printed figures.
  std::ostringstream console;
  DiagnosticLog log(console, Platform::FileSystem::Default(), std::locale::classic());
  EngineNotificationCenter engine;
  NoSenderReports reports;
  // The environment and the sender are declared after the objects handed to them, so they are
  // destroyed first.
  FileSender::Environment environment{configuration, options,  Platform::FileSystem::Default(), log, engine, reports,
                                      [](const std::wstring& key) { return key; },
                                      nullptr,       L"/tmp",  [](int32_t) {}};
  Network::ConnectionTokenHolder connection;
  FileSender sender(environment, &connection, false, console);

  FileQueueInfo entry;
  // A relative FILE is resolved against the current directory.
  entry.path = std::filesystem::absolute(argv[3]).wstring();
  // Taken after the setup, so that its CPU time is left out of the difference.
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool sent = sender.SendFile(entry);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // A true return is not enough: the result must also be Uploaded.
  if (!sent || sender.result() != Uploaded) {
    std::fprintf(stderr, "upload failed: result %d, %s\n", sender.result(),
                 Ostrel::Text::WideToUtf8(sender.lastAnswer()).c_str());
    return 1;
  }
  // Only the path was set above, so this size relies on SendFile having filled it in.
  const double mib = static_cast<double>(entry.size) / 1048576.0;
  // Linux gives ru_maxrss in KiB, so 65,536 becomes 64.0, which already misses the target. It is
  // the high-water mark of the whole process, setup included, so no earlier value is subtracted.
  const double peak = static_cast<double>(after.ru_maxrss) / 1024.0;
  std::printf("upload of %.0f MiB in 1 MiB segments to the reference server\n", mib);
  std::printf("  %.1f s, %.1f MiB/s, engine CPU %.2f s, peak resident memory %.1f MiB\n", seconds, mib / seconds,
              CpuSeconds(after) - CpuSeconds(before), peak);
  std::printf("  TARGET  resident memory below 64 MiB: %.1f MiB -> %s\n", peak, peak < 64 ? "met" : "NOT MET");
  return 0;
}
