#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/DateTime.h"

namespace KeptoraNative {

// The per-file queue entry, passed by value between the queue and the
// dispatchers. Copies duplicate both strings; an absent string reads as "".
struct FileQueueInfo {
  // flags
  static constexpr uint8_t kForced = 1;               // queued by an explicit request
  static constexpr uint8_t kUploadWithoutAsking = 2;
  static constexpr uint8_t kServerWantsSegments = 4;
  static constexpr uint8_t kUseShadowCopy = 8;

  std::optional<std::wstring> path;      // the full path; absent in records kept in a tree
  std::optional<std::wstring> checksum;  // valid for lastWriteTime and size; absent until computed
  Utility::DateTime lastWriteTime;
  Utility::DateTime lastFailureTime;
  Utility::DateTime lastBackupTime;  // 0: never completed an upload
  int64_t size = 0;
  // The FileVersion stamp of the version that checksum, size and
  // lastWriteTime describe: the one read for the checksum, and in a done
  // record the one backed up. 0: not known (the state files keep no stamp).
  uint64_t version = 0;
  float priority = 0;
  int8_t lastResult = 0;    // a ResultCode; 0 to 3 succeed, above 3 fail
  int8_t resultStreak = 0;  // consecutive results of lastResult's class
  uint8_t flags = 0;

  const std::wstring& Path() const { return path ? *path : Empty(); }
  bool HasBackupTime() const { return lastBackupTime.IsSet(); }

  bool operator==(const FileQueueInfo&) const = default;

 private:
  static const std::wstring& Empty() {
    static const std::wstring empty;
    return empty;
  }
};

// A checksum kept compactly inside a tree node: the usual 40 upper-case
// hexadecimal digits as 20 bytes, anything else as a heap string. Absent
// until set.
class StoredChecksum {
 public:
  StoredChecksum() = default;
  StoredChecksum(const StoredChecksum& other);
  StoredChecksum& operator=(const StoredChecksum& other);
  ~StoredChecksum();

  void Set(const std::optional<std::wstring>& checksum);
  std::optional<std::wstring> Get() const;
  bool IsSet() const { return kind_ != Kind::None; }

 private:
  enum class Kind : uint8_t { None, Digest, Text };
  void Clear();
  std::wstring* Text() const;

  // The digest, or (for Kind::Text) the string's address. Byte storage keeps
  // the object 1-aligned, so a record packs it with its small fields.
  uint8_t bytes_[20];
  Kind kind_ = Kind::None;
};

// A 64-bit value kept with 4-byte alignment, so that a record can share
// the tail of its node's header instead of starting on the next 8 bytes.
template <class T>
class Packed64 {
  static_assert(sizeof(T) == 8);

 public:
  Packed64() = default;
  Packed64(T value) { *this = value; }
  Packed64& operator=(T value) {
    std::memcpy(words_, &value, sizeof value);
    return *this;
  }
  T get() const {
    T value;
    std::memcpy(&value, words_, sizeof value);
    return value;
  }
  operator T() const { return get(); }

 private:
  uint32_t words_[2] = {0, 0};
};

// The record as a file node stores it: no path (the node's place is its
// path), the checksum in compact form, 4-byte alignment.
struct StoredFileRecord {
  StoredChecksum checksum;
  int8_t lastResult = 0;
  int8_t resultStreak = 0;
  uint8_t flags = 0;
  Packed64<Utility::DateTime> lastWriteTime;
  Packed64<Utility::DateTime> lastFailureTime;
  Packed64<Utility::DateTime> lastBackupTime;
  Packed64<int64_t> size;
  Packed64<uint64_t> version;
  // Last, beside the node's index links that follow the record: an insert
  // into the priority index reads both at every level.
  float priority = 0;

  // The record with an absent path.
  FileQueueInfo ToInfo() const;
  // Takes every field but the path.
  void Assign(const FileQueueInfo& info);
};

}  // namespace KeptoraNative
