#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystemWrapper.h"

namespace KeptoraTest {

// A file system that forwards to a real one and breaks on request. Every
// switch may be changed while files are open; open files consult their file
// system on each call.
class FaultInjectingFileSystem : public Platform::FileSystemWrapper {
 public:
  explicit FaultInjectingFileSystem(Platform::FileSystem& target = Platform::FileSystem::Default())
      : FileSystemWrapper(target) {}

  // Bytes that may still be written before writes fail with NoSpace
  // (the write that crosses the limit writes what fits). -1: unlimited.
  std::atomic<int64_t> spaceLeft{-1};
  // Reads fail with IoError.
  std::atomic<bool> readErrors{false};
  // Writes report success but write only half the bytes asked.
  std::atomic<bool> shortWrites{false};
  // RenameOver fails with IoError and changes nothing.
  std::atomic<bool> renameFails{false};
  // Reads see end-of-file once this many bytes have been read from one open
  // file, as when the file is truncated or deleted under the reader. -1: off.
  std::atomic<int64_t> vanishAfterBytes{-1};
  // Opening and creating fail with AccessDenied.
  std::atomic<bool> openFails{false};
  // SyncDirectory fails with IoError (after the rename it follows).
  std::atomic<bool> syncDirectoryFails{false};
  // Paths that hold this text are as folders and files this process may
  // not read: listing and probing them fail with AccessDenied. Set before
  // use; empty: none.
  std::string unreadableMarker;

  Platform::Status OpenExisting(const std::string& path, Platform::Access access,
                                std::unique_ptr<Platform::File>* file) override;
  Platform::Status CreateTruncate(const std::string& path, Platform::Access access,
                                  std::unique_ptr<Platform::File>* file) override;
  Platform::Status CreateNew(const std::string& path, Platform::Access access,
                             std::unique_ptr<Platform::File>* file) override;
  Platform::Status OpenOrCreate(const std::string& path, std::unique_ptr<Platform::File>* file) override;
  Platform::Status OpenAppend(const std::string& path, std::unique_ptr<Platform::File>* file) override;
  Platform::Status RenameOver(const std::string& from, const std::string& to) override;
  Platform::Status SyncDirectory(const std::string& path) override;
  Platform::Status ListDirectory(const std::string& path, std::vector<Platform::DirEntry>* entries) override;
  Platform::Status ProbeReadableFile(const std::string& path, Platform::FileInfo* info) override;

 private:
  Platform::Status Wrap(Platform::Status status, const std::string& path,
                        std::unique_ptr<Platform::File>* file);
};

}  // namespace KeptoraTest
