#pragma once

#include <memory>
#include <string>

#include "foundation/CFileBase.h"
#include "platform/FileSystem.h"

namespace PloverFiles {

// Access and sharing flags of Open/Create. Sharing has no meaning on Linux
// and is accepted for the callers' sake only.
enum : uint32_t {
  GenericRead = 0x80000000u,
  GenericWrite = 0x40000000u,
  FileShareRead = 1,
  FileShareWrite = 2,
  FileShareDelete = 4,
};

// A file on disk. The object that opened the file owns it and closes it when
// destroyed; clones share the open file without owning it. A clone may
// outlive its original: once the original closed the file, the clone's
// reads return 0 and its writes raise.
class CFile : public CFileBase {
 public:
  explicit CFile(Platform::FileSystem& fileSystem = Platform::FileSystem::Default());
  ~CFile() override;

  // Opens an existing file. Raises OstrelException
  // "Error opening file: " + name on failure.
  void Open(const std::wstring& name, uint32_t desiredAccess, uint32_t shareMode);
  // Creates the file, or truncates an existing one; the file is owner-only
  // and a symbolic link at `name` is refused. Raises as Open.
  void Create(const std::wstring& name, uint32_t desiredAccess, uint32_t shareMode);

  // Writes all bytes or raises OstrelException "Error writing to file".
  // Lengths of 4 GiB and more are refused, as one system write takes 32 bits.
  int64_t Write(const void* buffer, int64_t length) override;
  // Reads up to the low 32 bits of `length` bytes.
  int64_t Read(void* buffer, int64_t length) override;
  int64_t Seek(int64_t distance, uint32_t origin) override;
  std::unique_ptr<CFileBase> Clone() override;
  // Closes the file; true when it closed cleanly, and when no file was open.
  bool Close() override;

  bool IsOpen() const { return handle_ != nullptr; }
  // Pushes written bytes to the storage device; false on failure.
  bool Sync();
  // Makes the file readable and writable by its owner only.
  bool RestrictToOwner();

 protected:
  Platform::File* handle() const { return handle_.get(); }

 private:
  // A non-owning clone.
  CFile(Platform::FileSystem& fileSystem, std::shared_ptr<Platform::File> shared);
  void OpenWith(const std::wstring& name, uint32_t desiredAccess, bool create);

  Platform::FileSystem& fileSystem_;
  // Shared with clones, so that a clone never holds a destroyed file.
  std::shared_ptr<Platform::File> handle_;  // null when no file is open
  bool owner_ = true;                        // closes the file when destroyed
};

}  // namespace PloverFiles
