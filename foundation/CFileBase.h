#pragma once

#include <cstdint>
#include <memory>

namespace PloverFiles {

// Seek origins.
enum : uint32_t {
  SeekBegin = 0,
  SeekCurrent = 1,
  SeekEnd = 2,
};

// The engine's file interface: 64-bit lengths and positions, implemented by
// disk files and memory files alike, so that code computing over file
// contents (checksums, archives) works on either. One thread at a time.
class CFileBase {
 public:
  CFileBase() = default;
  CFileBase(const CFileBase&) = delete;
  CFileBase& operator=(const CFileBase&) = delete;

  // Returns the bytes written; failures raise OstrelException.
  virtual int64_t Write(const void* buffer, int64_t length) = 0;
  // Returns the bytes read; 0 at the end and on failure (not raised).
  virtual int64_t Read(void* buffer, int64_t length) = 0;
  // Returns the new position, -1 on failure.
  virtual int64_t Seek(int64_t distance, uint32_t origin) = 0;
  virtual ~CFileBase() = default;
  virtual int64_t GetPosition();
  // A new object reading the same file; see the implementations.
  virtual std::unique_ptr<CFileBase> Clone() = 0;
  // Bytes from the current position to the end; the position is kept.
  virtual int64_t GetRemainingLength();
  virtual bool Close() { return true; }
};

}  // namespace PloverFiles
