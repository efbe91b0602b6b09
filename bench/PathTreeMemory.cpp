// Memory per queued file: the path tree with its records against a flat map
// from full path to record, on one realistic tree of 1,000,000 files (names
// of 8 to 30 characters, 20 to 200 files per folder, folders 4 to 10 deep,
// every record with a checksum). Figures come from the process's resident
// memory; both layouts stay alive, so neither reuses the other's memory.
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RealisticTree.h"
#include "crawler/PathTree.h"
#include "platform/ProcessMemory.h"

namespace {

using KeptoraNative::FileQueueInfo;
using KeptoraNative::Utility::DateTime;

constexpr int64_t kFiles = 1'000'000;

struct MapRecord {
  std::wstring checksum;
  DateTime lastWriteTime;
  DateTime lastFailureTime;
  DateTime lastBackupTime;
  int64_t size = 0;
  float priority = 0;
  int8_t lastResult = 0;
  int8_t resultStreak = 0;
  uint8_t flags = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  std::vector<std::wstring> paths = BenchTree::TreeGenerator(20261215).Generate(kFiles);

  int64_t before = Platform::ResidentMemoryBytes();
  auto start = std::chrono::steady_clock::now();
  auto root = KeptoraNative::PathNode::Create<KeptoraNative::PathNodeDirectory>("", true);
  KeptoraNative::PathNodeFactoryConcrete factory;
  for (int64_t i = 0; i < kFiles; ++i) {
    KeptoraNative::PathNode* node = KeptoraNative::FindOrCreateNode(paths[i], root.get(), factory);
    node->AsFile()->record.Assign(BenchTree::Record(i));
  }
  double treeSeconds = Seconds(start);
  int64_t treeBytes = Platform::ResidentMemoryBytes() - before;

  before = Platform::ResidentMemoryBytes();
  start = std::chrono::steady_clock::now();
  std::unordered_map<std::wstring, MapRecord> map;
  for (int64_t i = 0; i < kFiles; ++i) {
    FileQueueInfo info = BenchTree::Record(i);
    MapRecord& record = map[paths[i]];
    record.checksum = *info.checksum;
    record.lastWriteTime = info.lastWriteTime;
    record.lastBackupTime = info.lastBackupTime;
    record.size = info.size;
    record.priority = info.priority;
    record.lastResult = info.lastResult;
    record.resultStreak = info.resultStreak;
  }
  double mapSeconds = Seconds(start);
  int64_t mapBytes = Platform::ResidentMemoryBytes() - before;

  double treePerFile = static_cast<double>(treeBytes) / kFiles;
  double mapPerFile = static_cast<double>(mapBytes) / kFiles;
  std::printf("path tree memory, %lld files\n", static_cast<long long>(kFiles));
  std::printf("  path tree:          %7.1f bytes per file   (insert %.2f s)\n", treePerFile, treeSeconds);
  std::printf("  map of full paths:  %7.1f bytes per file   (insert %.2f s)\n", mapPerFile, mapSeconds);
  std::printf("  the map needs %.1f times the tree's memory\n", mapPerFile / treePerFile);
  return 0;
}
