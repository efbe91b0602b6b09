// The queue's figures, in one program:
//  - memory per queued file: 1,000,000 records of the realistic tree put into
//    a container tree, priority index included, measured as resident memory;
//  - GetFirst, Put of a new file and Remove at 10,000, 100,000 and 1,000,000
//    files in the tree, in nanoseconds per operation;
//  - the crawl-and-queue rate: the queue manager's crawler walking a fixture
//    tree of 100,000 small files in 5,000 folders until every file is queued,
//    against the time `find` takes to list the same tree with size and time
//    (measured by bench/run.sh and handed in with --find-ns).
//
//   queue_bench --prepare TREE               builds the fixture tree (once)
//   queue_bench [--tree TREE] [--find-ns N] [--only memory|crawl]
//                                            prints the figures (or one part:
//                                            "memory" is memory and timings)
//
// The memory figures come first, while the heap is still fresh: a crawl
// before them would leave freed blocks that the tree could reuse.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/RealisticTree.h"
#include "config/Configuration.h"
#include "config/StartupOptions.h"
#include "crawler/CrawlJob.h"
#include "crawler/SelectionRules.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "foundation/TimerScheduler.h"
#include "platform/FileSystem.h"
#include "platform/ProcessMemory.h"
#include "platform/Volumes.h"
#include "queue/BackupQueueManager.h"
#include "queue/NativeBackupQueueContainerTree.h"
#include "queue/QueueStateFiles.h"
#include "platform/SystemEnvironment.h"

namespace {

namespace fs = std::filesystem;
using KeptoraNative::FileQueueInfo;
using KeptoraNative::NativeBackupQueueContainerTree;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTreeSeed = 20261215;
constexpr int64_t kMemoryFiles = 1'000'000;

// The crawl fixture.
constexpr int kFixtureFolders = 5'000;
constexpr int kFilesPerFolder = 20;
constexpr int64_t kFixtureFiles = int64_t{kFixtureFolders} * kFilesPerFolder;
constexpr int kTopFolders = 8;  // depth 1, empty; the 5,000 lie 2 to 5 deep
constexpr int kTimedCrawls = 5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A spread of priorities, so that the index is a real search tree and not
// a list appended at its end.
float SpreadPriority(uint64_t i) {
  uint64_t state = i * 0x9E3779B97F4A7C15ull + 7;
  state ^= state >> 29;
  return static_cast<float>(state % 100'000) / 100.0f;
}

FileQueueInfo QueuedRecord(const std::wstring& path, int64_t i) {
  FileQueueInfo info = BenchTree::Record(i);
  info.path = path;
  info.priority = SpreadPriority(static_cast<uint64_t>(i));
  return info;
}

void Fill(NativeBackupQueueContainerTree& tree, const std::vector<std::wstring>& paths, int64_t count) {
  for (int64_t i = 0; i < count; ++i) tree.Put(QueuedRecord(paths[static_cast<size_t>(i)], i));
}

// ---------------------------------------------------------------------------
// Memory per queued file.

void PrintMemory(NativeBackupQueueContainerTree& tree, int64_t bytes, double seconds) {
  const double perFile = static_cast<double>(bytes) / static_cast<double>(tree.Count());
  std::printf("queue memory, %lld files put into the pending tree (records with checksums, priority index)\n",
              static_cast<long long>(tree.Count()));
  std::printf("  resident memory:    %7.1f bytes per file   (put %.2f s)\n", perFile, seconds);
  std::printf("  TARGET  at most 200 bytes per file: %s\n", perFile <= 200 ? "met" : "NOT MET");
}

// ---------------------------------------------------------------------------
// The queue state file of the tree: written as the engine writes it (a new
// file flushed to disk and renamed over), then read into an empty tree.

void PrintStateFile(NativeBackupQueueContainerTree& tree) {
  Platform::FileSystem& fileSystem = Platform::FileSystem::Default();
  std::string folder;
  if (!fileSystem.CreateUniqueDirectory(Platform::SystemEnvironment::Default().TemporaryFolder(), "queue-bench",
                                        &folder)
           .ok()) {
    std::printf("queue state file: no folder to write it to\n");
    return;
  }
  std::ostringstream quiet;
  DiagnosticLog log(quiet, fileSystem, std::locale::classic());
  const std::wstring wideFolder = Ostrel::Text::Utf8ToWide(folder);
  KeptoraNative::Model::QueueStateFiles files(fileSystem, [&wideFolder] { return wideFolder; }, log);
  auto start = Clock::now();
  std::wstring failure;
  const bool saved = files.SaveQueue(tree, KeptoraNative::Model::QueueStateFiles::kPendingName, &failure);
  const double saveSeconds = Seconds(start);
  const std::string path = folder + "/" + Ostrel::Text::WideToUtf8(KeptoraNative::Model::QueueStateFiles::kPendingName) + ".2.dat";
  Platform::FileInfo info;
  fileSystem.GetInfo(path, Platform::LinkPolicy::Follow, &info);
  NativeBackupQueueContainerTree loaded;
  bool found = false;
  start = Clock::now();
  const bool read = files.LoadQueue(loaded, Ostrel::Text::Utf8ToWide(path), &found);
  const double loadSeconds = Seconds(start);
  std::printf("queue state file, %lld files\n", static_cast<long long>(tree.Count()));
  std::printf("  size %.1f MiB (%.1f bytes per file); save %.2f s%s, load %.2f s%s\n",
              static_cast<double>(info.size) / (1 << 20), static_cast<double>(info.size) / tree.Count(), saveSeconds,
              saved ? "" : " (FAILED)", loadSeconds, read && loaded.Count() == tree.Count() ? "" : " (FAILED)");
  fileSystem.Delete(path);
  fileSystem.RemoveDirectory(folder);
}

// ---------------------------------------------------------------------------
// Operation timings.

struct OperationTimes {
  int64_t files = 0;
  double getFirstNs = 0;
  double putNs = 0;
  double removeNs = 0;
};

// Times the operations on `tree`, which holds paths[0, files). New files go
// into randomly chosen existing folders and are removed again, so the tree
// keeps its size.
OperationTimes TimeOperations(NativeBackupQueueContainerTree& tree, const std::vector<std::wstring>& paths,
                              int64_t files) {
  constexpr int kBatch = 1'000;
  constexpr int kRounds = 20;
  constexpr int kGetFirstCalls = 200'000;

  std::mt19937 random(static_cast<uint32_t>(files));
  BenchTree::TreeGenerator names(static_cast<uint32_t>(files) + 1);
  std::vector<FileQueueInfo> fresh;
  fresh.reserve(kBatch * kRounds);
  for (int i = 0; i < kBatch * kRounds; ++i) {
    const std::wstring& existing = paths[std::uniform_int_distribution<size_t>(0, files - 1)(random)];
    std::wstring path = existing.substr(0, existing.rfind(L'/') + 1) + L"new-" + std::to_wstring(i) + names.Name();
    fresh.push_back(QueuedRecord(path, files + i));
  }

  OperationTimes times;
  times.files = files;
  double putSeconds = 0;
  double removeSeconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto first = fresh.begin() + round * kBatch;
    auto start = Clock::now();
    for (auto it = first; it != first + kBatch; ++it) tree.Put(*it);
    putSeconds += Seconds(start);
    start = Clock::now();
    for (auto it = first; it != first + kBatch; ++it) tree.Remove(*it->path);
    removeSeconds += Seconds(start);
  }
  if (tree.Count() != files) std::printf("  (tree size drifted to %lld)\n", static_cast<long long>(tree.Count()));

  FileQueueInfo info;
  double sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < kGetFirstCalls; ++i) {
    tree.GetFirst(&info);
    sink += info.priority;
  }
  times.getFirstNs = Seconds(start) * 1e9 / kGetFirstCalls;
  if (sink < 0) std::printf("%f", sink);  // keeps the loop's result alive
  times.putNs = putSeconds * 1e9 / (kBatch * kRounds);
  times.removeNs = removeSeconds * 1e9 / (kBatch * kRounds);
  return times;
}

void PrintTimes(const std::vector<OperationTimes>& rows) {
  std::printf("queue operations, ns per operation (new files put into existing folders, then removed)\n");
  std::printf("  %12s %10s %10s %10s   %s\n", "files", "GetFirst", "Put new", "Remove", "log2(files) / log2(10,000)");
  for (const auto& row : rows) {
    std::printf("  %12lld %10.0f %10.0f %10.0f   %.2f\n", static_cast<long long>(row.files), row.getFirstNs,
                row.putNs, row.removeNs, std::log2(static_cast<double>(row.files)) / std::log2(10'000.0));
  }
  std::printf("  expected: GetFirst flat; Put and Remove growing with log(files) plus cache misses\n");
}

// The memory figure on a fresh heap, then the timings at every size (the
// 1,000,000-file tree is the one just measured).
void MemoryAndTimings() {
  std::vector<std::wstring> paths = BenchTree::TreeGenerator(kTreeSeed).Generate(kMemoryFiles);
  std::vector<OperationTimes> rows;
  {
    const int64_t before = Platform::ResidentMemoryBytes();
    const auto start = Clock::now();
    auto big = std::make_unique<NativeBackupQueueContainerTree>();
    Fill(*big, paths, kMemoryFiles);
    const double seconds = Seconds(start);
    PrintMemory(*big, Platform::ResidentMemoryBytes() - before, seconds);
    PrintStateFile(*big);
    rows.push_back(TimeOperations(*big, paths, kMemoryFiles));
  }
  for (int64_t files : {int64_t{10'000}, int64_t{100'000}}) {
    NativeBackupQueueContainerTree small;
    Fill(small, paths, files);
    rows.insert(rows.end() - 1, TimeOperations(small, paths, files));
  }
  PrintTimes(rows);
  std::fflush(stdout);
}

// A walk through a queue of equal priorities (a first backup: files of a
// kind share one), one record a step, as the prefetcher goes ahead of the
// dispatcher: every step costs the same, at the head and deep in the queue.
void WalkEqualPriorities() {
  constexpr int64_t kFiles = 100'000;
  constexpr int64_t kTimed = 2'000;
  const std::vector<std::wstring> paths = BenchTree::TreeGenerator(kTreeSeed).Generate(kFiles);
  NativeBackupQueueContainerTree tree;
  for (int64_t i = 0; i < kFiles; ++i) {
    FileQueueInfo info = QueuedRecord(paths[static_cast<size_t>(i)], i);
    info.priority = 1.0f;
    tree.Put(info);
  }
  std::vector<FileQueueInfo> step;
  FileQueueInfo last;
  tree.GetFirst(&last);
  double headSeconds = 0;
  double deepSeconds = 0;
  for (int64_t i = 1; i < kFiles; ++i) {
    step.clear();
    const auto start = Clock::now();
    tree.GetRangeAfter(last.priority, last.Path(), 1, &step);
    const double seconds = Seconds(start);
    if (step.empty()) break;
    if (i <= kTimed) headSeconds += seconds;
    if (i > kFiles - 1 - kTimed) deepSeconds += seconds;
    last = step.front();
  }
  std::printf("walk through %lld queued files of one priority, one a step: %.0f ns a step at the head, %.0f ns "
              "at the end (expected: the same)\n",
              static_cast<long long>(kFiles), headSeconds * 1e9 / kTimed, deepSeconds * 1e9 / kTimed);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The crawl fixture.

const char* const kExtensions[] = {".txt", ".jpg", ".pdf", ".docx", ".xlsx", ".mp3", ".cpp", ".png", ".html", ".zip"};

fs::path Marker(const fs::path& tree) { return fs::path(tree.string() + ".complete"); }

// Builds the fixture unless a complete one is there: kTopFolders empty
// folders, below them kFixtureFolders folders of kFilesPerFolder files at
// depths 2 to 5, each depth drawn evenly where a parent exists.
void PrepareFixture(const fs::path& tree) {
  const fs::path marker = Marker(tree);
  if (fs::exists(marker) && fs::exists(tree)) return;
  std::printf("building the crawl fixture (%lld files in %d folders) in %s\n", static_cast<long long>(kFixtureFiles),
              kFixtureFolders, tree.c_str());
  fs::remove(marker);
  fs::remove_all(tree);

  std::mt19937 random(4242);
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::vector<fs::path>> byDepth(6);
  for (int i = 0; i < kTopFolders; ++i) byDepth[1].push_back(tree / ("area-" + std::to_string(i)));
  std::vector<fs::path> folders;
  for (int i = 0; i < kFixtureFolders; ++i) {
    int depth = uniform(2, 5);
    while (byDepth[depth - 1].empty()) --depth;
    const auto& parents = byDepth[depth - 1];
    fs::path folder = parents[uniform(0, static_cast<int>(parents.size()) - 1)] / ("folder-" + std::to_string(i));
    byDepth[depth].push_back(folder);
    folders.push_back(folder);
  }
  for (const auto& folder : byDepth[1]) fs::create_directories(folder);
  int64_t written = 0;
  for (const auto& folder : folders) {
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::ofstream out(folder / ("file-" + std::to_string(f) + kExtensions[(written + f) % 10]), std::ios::binary);
      out << "data " << written + f << "\n";
      if (!out) {
        std::fprintf(stderr, "cannot write the fixture in %s\n", folder.c_str());
        std::exit(1);
      }
    }
    written += kFilesPerFolder;
  }
  std::ofstream(marker) << written << "\n";
}

// ---------------------------------------------------------------------------
// Crawl and queue.

// One crawl of `tree` by a fresh queue manager; the seconds from starting the
// crawler until every file is pending, or a negative number when not all
// files arrived within the bound.
double CrawlOnce(const std::wstring& tree, int64_t expected) {
  using namespace KeptoraNative;
  using namespace KeptoraNative::Model;
  Configuration configuration;
  configuration.FoldersToBackup = {tree};
  StartupOptions options;
  options.veryFast = 1;  // no throttle
  // The engine's own remote test: one statfs per file, as in a real run.
  SelectionRules selection(configuration, PathRules::Native(), Platform::FileSystem::Default(),
                           [](const std::wstring& path) {
                             return Platform::Volumes::Default().KindOf(Ostrel::Text::WideToUtf8(path)) !=
                                    Platform::VolumeKind::Local;
                           });
  Ostrel::Threading::ManualTimerScheduler timers;  // the status watch never ticks
  BackupQueueManager::Environment defaults = BackupQueueManager::DefaultEnvironment();
  BackupQueueManager manager(BackupQueueManager::Environment{
      configuration, options, selection, Platform::FileSystem::Default(), DiagnosticLog::Instance(), defaults.results,
      defaults.engine, timers, defaults.cycle, defaults.controller, defaults.stateStore, defaults.rates,
      CrawlJob::Environment{configuration, options, Platform::FileSystem::Default(), std::cout,
                            DiagnosticLog::Instance(), PathRules::Native()},
      defaults.text});
  manager.Start(false);
  manager.crawler()->AddFolderToCrawl(tree, false, true);

  const auto start = Clock::now();
  manager.crawler()->StartCrawler();
  const auto bound = start + std::chrono::seconds(120);
  while (manager.pending()->tree.Count() < expected && Clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = Seconds(start);
  const int64_t queued = manager.pending()->tree.Count();
  manager.Stop();
  if (queued != expected) {
    std::printf("  crawl queued %lld of %lld files\n", static_cast<long long>(queued),
                static_cast<long long>(expected));
    return -1;
  }
  return seconds;
}

void CrawlAndQueue(const fs::path& tree, double findNs) {
  const std::wstring root = Ostrel::Text::Utf8ToWide(tree.string());
  std::printf("crawl and queue, %lld files in %d folders (%s)\n", static_cast<long long>(kFixtureFiles),
              kFixtureFolders, tree.c_str());
  if (CrawlOnce(root, kFixtureFiles) < 0) return;  // warm-up: caches and allocator
  double best = -1;
  for (int i = 0; i < kTimedCrawls; ++i) {
    double seconds = CrawlOnce(root, kFixtureFiles);
    if (seconds < 0) return;
    if (best < 0 || seconds < best) best = seconds;
  }
  const double engineRate = static_cast<double>(kFixtureFiles) / best;
  std::printf("  engine crawl+queue: %9.0f files/s   (best of %d, %.3f s)\n", engineRate, kTimedCrawls, best);
  if (findNs <= 0) {
    std::printf("  find reference:     not measured (run through bench/run.sh)\n");
    return;
  }
  const double findRate = static_cast<double>(kFixtureFiles) / (findNs / 1e9);
  std::printf("  find -printf size,time: %5.0f files/s   (best of 3, %.3f s)\n", findRate, findNs / 1e9);
  const double ratio = engineRate / findRate;
  std::printf("  TARGET  engine at least 40%% of find: %.1f%% -> %s\n", ratio * 100, ratio >= 0.4 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path tree;
  double findNs = 0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--prepare") == 0 && hasValue) {
      PrepareFixture(argv[++i]);
      return 0;
    }
    if (std::strcmp(argv[i], "--tree") == 0 && hasValue) {
      tree = argv[++i];
    } else if (std::strcmp(argv[i], "--find-ns") == 0 && hasValue) {
      findNs = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && hasValue) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: queue_bench --prepare TREE | [--tree TREE] [--find-ns NANOSECONDS] [--only memory|crawl]\n");
      return 2;
    }
  }

  if (only != "crawl") MemoryAndTimings();
  if (only != "crawl") WalkEqualPriorities();
  if (only == "memory") return 0;
  if (tree.empty()) {
    std::printf("crawl and queue: no --tree given, skipped\n");
    return 0;
  }
  PrepareFixture(tree);
  CrawlAndQueue(tree, findNs);
  return 0;
}

