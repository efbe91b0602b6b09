// The hashing rate of an upload: a file read in segments, each segment's
// checksum taken as the sender takes it, against the rate `openssl speed`
// measured for SHA-1 over 16 KiB blocks in the same run.
//
//   checksum_bench FILE OPENSSL_BYTES_PER_SECOND [SEGMENT_BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/FileSystem.h"
#include "upload/FileChecksum.h"

namespace {

// Seconds to read and checksum the whole file once.
double HashOnce(const std::string& path, size_t segment, int64_t* bytes) {
  std::unique_ptr<Platform::File> file;
  if (!Platform::FileSystem::Default().OpenExisting(path, Platform::Access::Read, &file).ok()) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<uint8_t> buffer(segment);
  const auto start = std::chrono::steady_clock::now();
  *bytes = 0;
  size_t checksumLength = 0;
  for (;;) {
    size_t got = 0;
    if (!file->Read(buffer.data(), buffer.size(), &got).ok()) std::exit(1);
    if (got == 0) break;
    checksumLength += KeptoraNative::Model::FileChecksum(std::span<const uint8_t>(buffer.data(), got)).size();
    *bytes += static_cast<int64_t>(got);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (checksumLength == 0) std::exit(1);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: checksum_bench FILE OPENSSL_BYTES_PER_SECOND [SEGMENT_BYTES]\n");
    return 2;
  }
  const std::string path = argv[1];
  const double openssl = std::atof(argv[2]);
  const size_t segment = argc > 3 ? static_cast<size_t>(std::atoll(argv[3])) : 1024 * 1024;
  int64_t bytes = 0;
  double best = HashOnce(path, segment, &bytes);  // also warms the cache
  for (int i = 0; i < 3; ++i) best = std::min(best, HashOnce(path, segment, &bytes));
  const double rate = static_cast<double>(bytes) / best;
  std::printf("checksum of %.0f MiB in %zu KiB segments (best of 3)\n", static_cast<double>(bytes) / 1048576.0,
              segment / 1024);
  std::printf("  openssl speed -evp sha1, 16 KiB blocks: %8.1f MB/s\n", openssl / 1e6);
  std::printf("  engine, read and checksum:             %8.1f MB/s\n", rate / 1e6);
  std::printf("  TARGET  at least 90%% of openssl: %.0f%% -> %s\n", 100 * rate / openssl,
              rate >= 0.9 * openssl ? "met" : "NOT MET");
  return 0;
}
