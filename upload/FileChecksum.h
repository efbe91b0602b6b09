#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/FileVersion.h"
#include "platform/FileSystem.h"

namespace KeptoraNative::Model {

// Content of this many bytes or more is represented by its last
// kChecksumTailBytes bytes followed by its whole length as 30 decimal
// digits: the checksum of a large file costs a bounded read.
constexpr int64_t kChecksumTailBytes = 2'000'000;

// The checksum of `bytes`: SHA-1 as 40 upper-case hexadecimal digits, over
// the bytes or, from kChecksumTailBytes on, over their tail and length.
std::wstring FileChecksum(std::span<const uint8_t> bytes);

// A file of at most this many bytes is read in one piece, and can be kept
// in memory for its upload so that it is not read a second time.
constexpr int64_t kSmallFileBytes = 256 * 1024;

// The checksum of a file, read through a fixed buffer, with the size and
// last-write time it had while it was read.
struct FileChecksumResult {
  std::wstring checksum;
  int64_t size = 0;
  Utility::DateTime lastWriteTime;
  FileVersion version;  // the version that was read
  // The content that was read, when it was asked for and the file is small
  // (at most kSmallFileBytes).
  std::optional<std::vector<uint8_t>> content;
};

// Raises Ostrel::FileNotFoundException when the file cannot be opened for
// reading, Ostrel::KeptoraFileAccessWhileReadingException when reading it
// fails or it is not the same version (FileVersion) after the read as
// before, so that no checksum of mixed content is ever returned.
FileChecksumResult FileChecksum(const std::wstring& path,
                                Platform::FileSystem& fileSystem = Platform::FileSystem::Default(),
                                bool keepSmallContent = false);

}  // namespace KeptoraNative::Model
