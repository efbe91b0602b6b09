#pragma once

#include <cstdint>
#include <string>

#include "foundation/CFileBase.h"
#include "platform/FileSystem.h"

namespace PloverFiles {

// A file held in memory: either bytes it wraps (not owned, not to be
// written) or bytes appended by Write() into a heap block. A plain
// CMemoryFile never frees its bytes; CMemoryFileAutoClose does.
class CMemoryFile : public CFileBase {
 public:
  // The size that marks wrapped bytes of unknown length.
  static constexpr int64_t kUnknownSize = 0x7FFFFFFF;

  // Empty, ready to be appended to.
  CMemoryFile();
  // Wraps `size` bytes at `data`. kUnknownSize means the length is not
  // known: reads are not clamped and SeekEnd does nothing.
  CMemoryFile(void* data, int64_t size);
  // Loads the named file whole. Raises OstrelException
  // "Error opening file: " + name, or "Error loading file into memory file"
  // for an empty or unreadable file.
  explicit CMemoryFile(const std::wstring& name,
                       Platform::FileSystem& fileSystem = Platform::FileSystem::Default());
  ~CMemoryFile() override;

  // Appends at the current position, which must be the end. Wrapped bytes
  // belong to somebody else and cannot grow: writing to them raises
  // OstrelException "Error writing to file".
  int64_t Write(const void* buffer, int64_t length) override;
  int64_t Read(void* buffer, int64_t length) override;
  int64_t Seek(int64_t distance, uint32_t origin) override;
  // Raises OstrelException "Not implemented".
  std::unique_ptr<CFileBase> Clone() override;

  // Fills this file with what remains of `source` (from its position to its
  // end) with one read; the source position is restored. Raises
  // OstrelException "Error loading file into memory file" when nothing
  // remains, memory runs out, or the read comes back short.
  void LoadFromFile(CFileBase& source);

  const uint8_t* GetData() const { return data_; }
  int64_t GetSize() const { return size_; }
  bool IsUnbounded() const { return unbounded_; }

 protected:
  // Set by owning subclasses: the heap block is freed when replaced or
  // when the object is destroyed.
  bool freesData_ = false;

 private:
  void ReleaseData();

  uint8_t* data_ = nullptr;
  bool wrapped_ = false;  // data_ is the caller's, not a block of ours
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool unbounded_ = true;
};

// A memory file that owns its bytes and frees them when destroyed.
class CMemoryFileAutoClose : public CMemoryFile {
 public:
  CMemoryFileAutoClose();
  explicit CMemoryFileAutoClose(const std::wstring& name,
                                Platform::FileSystem& fileSystem = Platform::FileSystem::Default());
};

}  // namespace PloverFiles
