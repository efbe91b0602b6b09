// Memory per queued file: the path tree with its records against a flat map
// from full path to record, on one realistic tree of 1,000,000 files (names
// of 8 to 30 characters, 20 to 200 files per folder, folders 4 to 10 deep,
// every record with a checksum). Figures come from the process's resident
// memory; both layouts stay alive, so neither reuses the other's memory.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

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

class TreeGenerator {
 public:
  explicit TreeGenerator(uint32_t seed) : random_(seed) {}

  // Full paths of kFiles files.
  std::vector<std::wstring> Generate() {
    std::vector<std::wstring> paths;
    paths.reserve(kFiles);
    for (int top = 0; static_cast<int64_t>(paths.size()) < kFiles; ++top) {
      Walk(L"/home/user/" + Name(), 2, paths);
    }
    paths.resize(kFiles);
    return paths;
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::wstring Name() {
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::wstring name(static_cast<size_t>(Uniform(8, 30)), L'a');
    for (auto& c : name) c = letters[Uniform(0, 63)];
    return name;
  }

  void Walk(const std::wstring& folder, int depth, std::vector<std::wstring>& paths) {
    if (static_cast<int64_t>(paths.size()) >= kFiles) return;
    if (depth >= 4) {
      int files = Uniform(20, 200);
      for (int i = 0; i < files; ++i) paths.push_back(folder + L"/" + Name());
    }
    int subfolders = depth < 4 ? Uniform(2, 4) : depth < 10 ? Uniform(0, 3) : 0;
    for (int i = 0; i < subfolders; ++i) Walk(folder + L"/" + Name(), depth + 1, paths);
  }

  std::mt19937 random_;
};

std::wstring Checksum(int64_t i) {
  static const wchar_t* digits = L"0123456789ABCDEF";
  std::wstring text(40, L'0');
  uint64_t state = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : text) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = digits[state & 15];
  }
  return text;
}

FileQueueInfo Record(int64_t i) {
  FileQueueInfo info;
  info.checksum = Checksum(i);
  info.lastWriteTime = DateTime::FromUnix(1'700'000'000 + i);
  info.lastBackupTime = DateTime::FromUnix(1'700'100'000 + i);
  info.size = 4096 + i;
  info.priority = 1.5f;
  info.lastResult = 2;
  info.resultStreak = 1;
  return info;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  std::vector<std::wstring> paths = TreeGenerator(20261215).Generate();

  int64_t before = Platform::ResidentMemoryBytes();
  auto start = std::chrono::steady_clock::now();
  auto root = KeptoraNative::PathNode::Create<KeptoraNative::PathNodeDirectory>("", true);
  KeptoraNative::PathNodeFactoryConcrete factory;
  for (int64_t i = 0; i < kFiles; ++i) {
    KeptoraNative::PathNode* node = KeptoraNative::FindOrCreateNode(paths[i], root.get(), factory);
    node->AsFile()->record.Assign(Record(i));
  }
  double treeSeconds = Seconds(start);
  int64_t treeBytes = Platform::ResidentMemoryBytes() - before;

  before = Platform::ResidentMemoryBytes();
  start = std::chrono::steady_clock::now();
  std::unordered_map<std::wstring, MapRecord> map;
  for (int64_t i = 0; i < kFiles; ++i) {
    FileQueueInfo info = Record(i);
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
