#include "foundation/FileVersion.h"

namespace KeptoraNative {

namespace {

bool SameTime(const Platform::TimeSpec& a, const Platform::TimeSpec& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// A 64-bit mix of one value into a running hash (the finaliser of
// splitmix64), so that every bit of every field moves the stamp.
uint64_t Mix(uint64_t hash, uint64_t value) {
  uint64_t x = hash ^ (value + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

FileVersion FileVersion::Of(const Platform::FileInfo& info) {
  return FileVersion{info.size, info.lastWrite, info.changeTime, info.device, info.inode};
}

bool FileVersion::operator==(const FileVersion& other) const {
  return size == other.size && SameTime(lastWrite, other.lastWrite) && SameTime(changeTime, other.changeTime) &&
         device == other.device && inode == other.inode;
}

uint64_t FileVersion::Stamp() const {
  uint64_t hash = 0;
  for (uint64_t value : {static_cast<uint64_t>(size), static_cast<uint64_t>(lastWrite.seconds),
                         static_cast<uint64_t>(lastWrite.nanoseconds), static_cast<uint64_t>(changeTime.seconds),
                         static_cast<uint64_t>(changeTime.nanoseconds), device, inode}) {
    hash = Mix(hash, value);
  }
  return hash == 0 ? 1 : hash;
}

}  // namespace KeptoraNative
