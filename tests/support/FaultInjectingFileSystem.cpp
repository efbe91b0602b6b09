/*
 * Carries out the faults that the switches ask for, and otherwise passes calls on to the real file
 * system. Calls that open or create a file hand it back inside a wrapper that keeps a reference to
 * this file system and looks up the read and write switches on every call. An injected failure is
 * returned before the real call is made, so the disk stays as it was; the exception is a write
 * that runs out of space, which first writes what fits.
 */
#include "tests/support/FaultInjectingFileSystem.h"

#include <algorithm>

namespace KeptoraTest {

namespace {

// The space left is shared by all files of one file system, while the count of bytes read belongs
// to one open file, so reopening starts it again from zero. The file system must outlive its open
// files, since they hold a plain reference to it.
class FaultyFile : public Platform::FileWrapper {
 public:
  FaultyFile(std::unique_ptr<Platform::File> target, FaultInjectingFileSystem& faults, std::string path)
      : FileWrapper(std::move(target)), faults_(faults), path_(std::move(path)) {}

  Platform::Status Read(void* buffer, size_t length, size_t* bytesRead) override {
    *bytesRead = 0;
    if (faults_.readErrors) return Platform::Status(Platform::ErrorKind::IoError, 5, "read '" + path_ + "': injected");
    int64_t vanish = faults_.vanishAfterBytes;
    if (vanish >= 0) {
      // With a limit of 10 and 8 bytes read, a request for 4 is cut to 2, and the next one gets
      // zero bytes with Ok, which is end of file. The limit may be lowered below what was already
      // read; without the floor of 0 the negative difference would turn into a huge size_t.
      int64_t allowed = std::max<int64_t>(0, vanish - readSoFar_);
      length = std::min<size_t>(length, static_cast<size_t>(allowed));
      if (length == 0) return Platform::Status::Ok();
    }
    Platform::Status status = FileWrapper::Read(buffer, length, bytesRead);
    readSoFar_ += static_cast<int64_t>(*bytesRead);
    return status;
  }

  Platform::Status Write(const void* buffer, size_t length, size_t* bytesWritten) override {
    *bytesWritten = 0;
    // Halving comes before the space check, so only the halved length counts against the space. It
    // rounds down: 9 bytes become 4, and a request for 1 byte writes nothing yet returns Ok.
    if (faults_.shortWrites) length /= 2;
    int64_t space = faults_.spaceLeft;
    // With 3 bytes left, a write of 5 puts 3 in the file and returns NoSpace with 3 as the count;
    // the next one writes nothing and fails too. A write that fits exactly succeeds.
    bool full = space >= 0 && static_cast<int64_t>(length) > space;
    if (full) length = static_cast<size_t>(space);
    Platform::Status status = length > 0 ? FileWrapper::Write(buffer, length, bytesWritten) : Platform::Status::Ok();
    // Takes off what was really written, not what was asked. The check keeps -1, unlimited, from
    // being counted down.
    if (space >= 0) faults_.spaceLeft -= static_cast<int64_t>(*bytesWritten);
    // A real error takes precedence over the injected NoSpace.
    if (!status.ok()) return status;
    if (full) return Platform::Status(Platform::ErrorKind::NoSpace, 28, "write '" + path_ + "': injected");
    return status;
  }

 private:
  FaultInjectingFileSystem& faults_;
  std::string path_;
  int64_t readSoFar_ = 0;
};

}  // namespace

// Callers make the real call as the first argument, so the file is already filled in when this
// body runs. After a failure there is nothing to wrap, and the pointer stays as the real call left
// it.
Platform::Status FaultInjectingFileSystem::Wrap(Platform::Status status, const std::string& path,
                                                std::unique_ptr<Platform::File>* file) {
  if (status.ok()) *file = std::make_unique<FaultyFile>(std::move(*file), *this, path);
  return status;
}

Platform::Status FaultInjectingFileSystem::OpenExisting(const std::string& path, Platform::Access access,
                                                        std::unique_ptr<Platform::File>* file) {
  if (openFails) return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "open '" + path + "': injected");
  return Wrap(FileSystemWrapper::OpenExisting(path, access, file), path, file);
}

Platform::Status FaultInjectingFileSystem::CreateTruncate(const std::string& path, Platform::Access access,
                                                          std::unique_ptr<Platform::File>* file) {
  // Tested before the real call, so an existing file keeps its content when the failure is
  // injected.
  if (openFails) return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "create '" + path + "': injected");
  return Wrap(FileSystemWrapper::CreateTruncate(path, access, file), path, file);
}

Platform::Status FaultInjectingFileSystem::CreateNew(const std::string& path, Platform::Access access,
                                                    std::unique_ptr<Platform::File>* file) {
  if (openFails) return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "create '" + path + "': injected");
  return Wrap(FileSystemWrapper::CreateNew(path, access, file), path, file);
}

Platform::Status FaultInjectingFileSystem::OpenOrCreate(const std::string& path, std::unique_ptr<Platform::File>* file) {
  if (openFails) return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "open '" + path + "': injected");
  return Wrap(FileSystemWrapper::OpenOrCreate(path, file), path, file);
}

Platform::Status FaultInjectingFileSystem::OpenAppend(const std::string& path, std::unique_ptr<Platform::File>* file) {
  if (openFails) return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "open '" + path + "': injected");
  return Wrap(FileSystemWrapper::OpenAppend(path, file), path, file);
}

Platform::Status FaultInjectingFileSystem::SyncDirectory(const std::string& path) {
  if (syncDirectoryFails) return Platform::Status(Platform::ErrorKind::IoError, 5, "fsync '" + path + "': injected");
  return FileSystemWrapper::SyncDirectory(path);
}

Platform::Status FaultInjectingFileSystem::RenameOver(const std::string& from, const std::string& to) {
  if (renameFails) return Platform::Status(Platform::ErrorKind::IoError, 5, "rename '" + from + "': injected");
  return FileSystemWrapper::RenameOver(from, to);
}

Platform::Status FaultInjectingFileSystem::ListDirectory(const std::string& path,
                                                        std::vector<Platform::DirEntry>* entries) {
  // The test for empty is needed because find reports an empty text as present in every path,
  // which would make all folders unreadable. The marker may match anywhere in the path, so marking
  // a folder's name also covers what lies below it.
  if (!unreadableMarker.empty() && path.find(unreadableMarker) != std::string::npos) {
    return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "open '" + path + "': Permission denied");
  }
  return FileSystemWrapper::ListDirectory(path, entries);
}

Platform::Status FaultInjectingFileSystem::ProbeReadableFile(const std::string& path, Platform::FileInfo* info) {
  if (!unreadableMarker.empty() && path.find(unreadableMarker) != std::string::npos) {
    return Platform::Status(Platform::ErrorKind::AccessDenied, 13, "open '" + path + "': Permission denied");
  }
  return FileSystemWrapper::ProbeReadableFile(path, info);
}

}  // namespace KeptoraTest
