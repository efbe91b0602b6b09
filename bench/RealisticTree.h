// The realistic tree the memory and queue benchmarks share: full paths of
// files with names of 8 to 30 characters, 20 to 200 files per folder,
// folders 4 to 10 deep, and records that each carry a 40-digit upper-case
// hexadecimal checksum. One seed always gives the same tree.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crawler/FileQueueInfo.h"

namespace BenchTree {

class TreeGenerator {
 public:
  explicit TreeGenerator(uint32_t seed) : random_(seed) {}

  // Full paths of `files` files.
  std::vector<std::wstring> Generate(int64_t files) {
    files_ = files;
    std::vector<std::wstring> paths;
    paths.reserve(static_cast<size_t>(files));
    while (static_cast<int64_t>(paths.size()) < files) Walk(L"/home/user/" + Name(), 2, paths);
    paths.resize(static_cast<size_t>(files));
    return paths;
  }

  // A file or folder name of 8 to 30 characters.
  std::wstring Name() {
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::wstring name(static_cast<size_t>(Uniform(8, 30)), L'a');
    for (auto& c : name) c = letters[Uniform(0, 63)];
    return name;
  }

  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  void Walk(const std::wstring& folder, int depth, std::vector<std::wstring>& paths) {
    if (static_cast<int64_t>(paths.size()) >= files_) return;
    if (depth >= 4) {
      int files = Uniform(20, 200);
      for (int i = 0; i < files; ++i) paths.push_back(folder + L"/" + Name());
    }
    int subfolders = depth < 4 ? Uniform(2, 4) : depth < 10 ? Uniform(0, 3) : 0;
    for (int i = 0; i < subfolders; ++i) Walk(folder + L"/" + Name(), depth + 1, paths);
  }

  std::mt19937 random_;
  int64_t files_ = 0;
};

// A 40-digit upper-case hexadecimal checksum, different for every i.
inline std::wstring Checksum(int64_t i) {
  static const wchar_t* digits = L"0123456789ABCDEF";
  std::wstring text(40, L'0');
  uint64_t state = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : text) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = digits[state & 15];
  }
  return text;
}

// A record as a backed-up file has it: checksum, times, size and results.
inline KeptoraNative::FileQueueInfo Record(int64_t i) {
  using KeptoraNative::Utility::DateTime;
  KeptoraNative::FileQueueInfo info;
  info.checksum = Checksum(i);
  info.lastWriteTime = DateTime::FromUnix(1'700'000'000 + i);
  info.lastBackupTime = DateTime::FromUnix(1'700'100'000 + i);
  info.size = 4096 + i;
  info.priority = 1.5f;
  info.lastResult = 2;
  info.resultStreak = 1;
  return info;
}

}  // namespace BenchTree
