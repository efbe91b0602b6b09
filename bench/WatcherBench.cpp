// The file-system watcher: how long after a write the file is queued (the
// watcher's report handed to a queue manager, as the controller does; 1,000
// writes, median and 99th percentile), and what arming it costs on 5,000
// and 50,000 folders (time until every watch is in place, the process's
// memory for it; the kernel's own memory per watch is not in that figure).
//
//   watcher_bench FOLDER    (a scratch folder; its content is replaced)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/StartupOptions.h"
#include "crawler/FSWatcherLinux.h"
#include "crawler/SelectionRules.h"
#include "foundation/TimerScheduler.h"
#include "queue/BackupQueueManager.h"
#include "foundation/TextConversion.h"
#include "platform/ProcessMemory.h"

namespace {

using KeptoraNative::Model::FSWatcherBase;
using KeptoraNative::Model::FSWatcherLinux;
using Clock = std::chrono::steady_clock;

// prefix + number + suffix, built by appending (g++ 12 warns falsely about
// the operator+ chain).
std::string Named(const char* prefix, int number, const char* suffix = "") {
  std::string name = prefix;
  name += std::to_string(number);
  name += suffix;
  return name;
}

// Queues each reported path, and remembers when the awaited one was queued.
class Arrivals : public FSWatcherBase::ChangedObserver, public FSWatcherBase::NameChangedObserver {
 public:
  explicit Arrivals(KeptoraNative::Model::BackupQueueManager& queue) : queue_(queue) {}
  void Notify(const std::wstring& path, const bool& recursive) override {
    queue_.HandleChangedPath(path, false, false, recursive);
    std::lock_guard<std::mutex> hold(lock_);
    if (path == awaited_ && !seen_) {
      seen_ = true;
      at_ = Clock::now();
      arrived_.notify_all();
    }
  }
  void Notify(void* const&, const std::wstring&, const std::wstring&) override {}

  void Await(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(lock_);
    awaited_ = path;
    seen_ = false;
  }
  // When the awaited path was reported; false after 5 seconds without it.
  bool Arrived(Clock::time_point* at) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!arrived_.wait_for(hold, std::chrono::seconds(5), [this] { return seen_; })) return false;
    *at = at_;
    return true;
  }

 private:
  KeptoraNative::Model::BackupQueueManager& queue_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::wstring awaited_;
  bool seen_ = false;
  Clock::time_point at_;
};

// The engine's environment with the notifier chosen: "inotify" or "fanotify".
FSWatcherLinux::Environment Environment(::DiagnosticLog& log, const std::string& kind) {
  FSWatcherLinux::Environment environment = FSWatcherLinux::DefaultEnvironment(
      Platform::FileSystem::Default(), log, [](const std::wstring&) { return true; });
  environment.makeNotifier = [kind](std::unique_ptr<Platform::ChangeNotifier>* notifier) {
    return kind == "fanotify" ? Platform::ChangeNotifier::CreateFanotify(notifier)
                              : Platform::ChangeNotifier::CreateInotify(notifier);
  };
  return environment;
}

void Latency(const std::filesystem::path& root, const std::string& kind) {
  using namespace KeptoraNative;
  using namespace KeptoraNative::Model;
  std::filesystem::create_directories(root / "a" / "b");
  std::ostringstream console;
  ::DiagnosticLog log(console);
  // A queue manager of its own over the folder, as in the queue bench.
  Configuration configuration;
  configuration.FoldersToBackup = {Ostrel::Text::Utf8ToWide(root.string())};
  StartupOptions options;
  options.veryFast = 1;
  SelectionRules selection(configuration, PathRules::Native(), Platform::FileSystem::Default(),
                           [](const std::wstring&) { return false; });
  Ostrel::Threading::ManualTimerScheduler timers;
  BackupQueueManager::Environment defaults = BackupQueueManager::DefaultEnvironment();
  BackupQueueManager queue(BackupQueueManager::Environment{
      configuration, options, selection, Platform::FileSystem::Default(), log, defaults.results, defaults.engine,
      timers, defaults.cycle, defaults.controller, defaults.stateStore, defaults.rates,
      CrawlJob::Environment{configuration, options, Platform::FileSystem::Default(), console, log,
                            PathRules::Native()},
      defaults.text});
  queue.Start(false);
  Arrivals arrivals(queue);
  FSWatcherLinux watcher(Environment(log, kind));
  watcher.changed.Subscribe(&arrivals);
  watcher.nameChanged.Subscribe(&arrivals);
  watcher.Watch({Ostrel::Text::Utf8ToWide(root.string())});
  watcher.WaitUntilArmed(std::chrono::seconds(60));
  std::vector<double> micros;
  int lost = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::filesystem::path file = root / "a" / "b" / Named("f", i, ".txt");
    arrivals.Await(Ostrel::Text::Utf8ToWide(file.string()));
    const Clock::time_point written = Clock::now();
    std::ofstream(file, std::ios::binary) << "some bytes of a file";
    Clock::time_point reported;
    if (!arrivals.Arrived(&reported)) {
      ++lost;
      continue;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(reported - written).count());
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&micros](double fraction) {
    return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<size_t>(fraction * micros.size()))];
  };
  queue.Stop();
  std::printf("watcher (%s): from a write to the file queued, 1,000 writes: median %.0f us, 99th percentile %.0f us, "
              "%d never reported\n",
              kind.c_str(), at(0.5), at(0.99), lost);
}

void Arming(const std::filesystem::path& root, int folders, const std::string& kind) {
  std::filesystem::remove_all(root);
  // Folders in groups of 100 under one level of parents, as a photo or
  // source tree might hold them.
  for (int i = 0; i < folders; ++i) {
    std::filesystem::create_directories(root / Named("p", i / 100) / Named("f", i));
  }
  std::ostringstream console;
  ::DiagnosticLog log(console);
  const int64_t before = Platform::ResidentMemoryBytes();
  const Clock::time_point started = Clock::now();
  FSWatcherLinux watcher(Environment(log, kind));
  watcher.Watch({Ostrel::Text::Utf8ToWide(root.string())});
  watcher.WaitUntilArmed(std::chrono::minutes(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const int64_t after = Platform::ResidentMemoryBytes();
  std::printf("watcher (%s): %d folders armed in %.3f s, %lld watches, %lld folders left to the crawler, "
              "process memory +%.1f MiB\n",
              kind.c_str(), folders, seconds, static_cast<long long>(watcher.WatchedFolders()),
              static_cast<long long>(watcher.UnwatchedFolders()), (after - before) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watcher_bench FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = std::filesystem::absolute(argv[1]);
  std::filesystem::remove_all(root);
  std::unique_ptr<Platform::ChangeNotifier> probe;
  const bool fanotify = Platform::ChangeNotifier::CreateFanotify(&probe).ok();
  probe.reset();
  for (const std::string kind : {"inotify", "fanotify"}) {
    if (kind == "fanotify" && !fanotify) {
      std::printf("watcher (fanotify): not available to this process (it needs CAP_SYS_ADMIN)\n");
      continue;
    }
    Latency(root / "latency", kind);
    Arming(root / "arming", 5000, kind);
    Arming(root / "arming", 50000, kind);
    std::filesystem::remove_all(root);
  }
  return 0;
}
