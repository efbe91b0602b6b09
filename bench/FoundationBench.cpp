// Throughput of the primitives every queued file passes through: name
// conversion, the buffered state-file writer and event delivery.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/CFileBuffered.h"
#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"
#include "foundation/TextConversion.h"
#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"

namespace {

// Times one conversion per iteration; DoNotOptimize keeps the unused result from being dropped
// along with the work.
void BM_Utf8ToWide(benchmark::State& state) {
  // Each \xC3\xA9 pair is one accented letter in UTF-8, so the input is not pure ASCII. A hex
  // escape takes in every hex digit after it: a letter from a to f directly behind one would
  // change the byte.
  std::string path = "/home/user/Documents/Projects/keptora/reports/2026/quarterly-\xC3\xA9t\xC3\xA9.xlsx";
  for (auto _ : state) benchmark::DoNotOptimize(Ostrel::Text::Utf8ToWide(path));
  // Counts the UTF-8 bytes read, not the size of the wide result.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(path.size()));
}
BENCHMARK(BM_Utf8ToWide);

void BM_WideToUtf16LE(benchmark::State& state) {
  std::wstring path = L"/home/user/Documents/Projects/keptora/reports/2026/quarterly-\u00E9t\u00E9.xlsx";
  for (auto _ : state) benchmark::DoNotOptimize(Ostrel::Text::WideToUtf16LE(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WideToUtf16LE);

// Writing a state file of many small records through the 1 MiB buffer.
void BM_BufferedSmallWrites(benchmark::State& state) {
  std::string path = Platform::SystemEnvironment::Default().TemporaryFolder() + "/keptora-bench-buffered";
  std::wstring name(path.begin(), path.end());
  char record[64] = {};
  const int64_t records = state.range(0);
  for (auto _ : state) {
    // A new file object each round puts creating and closing the file inside the measured time.
    PloverFiles::CFileBuffered file;
    file.Create(name, PloverFiles::GenericRead | PloverFiles::GenericWrite, 3);
    // With 100,000 records of 64 bytes a round writes 6,400,000 bytes, about six times the buffer,
    // so emptying it is measured too.
    for (int64_t i = 0; i < records; ++i) file.Write(record, sizeof record);
    file.Close();
  }
  state.SetBytesProcessed(state.iterations() * records * static_cast<int64_t>(sizeof record));
  // Every round reuses the same path, so one delete after the loop is enough.
  Platform::FileSystem::Default().Delete(path);
}
BENCHMARK(BM_BufferedSmallWrites)->Arg(100'000);

struct Sink : Ostrel::SignalEventNotification1<std::wstring> {
  void Notify(const std::wstring& text) override { total += text.size(); }
  size_t total = 0;
};

void BM_EventFire(benchmark::State& state) {
  Ostrel::EventSource<Ostrel::SignalEventNotification1<std::wstring>> source;
  Sink a, b;
  source.Subscribe(&a);
  source.Subscribe(&b);
  std::wstring text = L"/home/user/file.txt";
  for (auto _ : state) source.Fire(text);
  // An item is one Fire with two subscribers, not one delivery.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventFire);

}  // namespace
