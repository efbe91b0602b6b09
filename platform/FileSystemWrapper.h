/*
 * Passes file system and open-file calls through to another object unchanged, so that a derived
 * class can replace single calls and leave the rest real. The two layers are independent: files
 * come back from the target file system as they are, and a FileWrapper appears only where an
 * override puts one around them. Overrides see calls made on the wrapper, not calls the target
 * makes on itself. ProbeReadableFile has no forwarder, so the inherited version runs and reaches
 * the target through this object's OpenExisting and the opened file's GetInfo.
 */
#pragma once

#include "platform/FileSystem.h"

namespace Platform {

// Forwards every call to another file system. Tests derive from it and
// override only the calls they break (disk full, vanishing files ...).
// The target must outlive the wrapper.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  // Also serves ProbeReadableFile, so an override that fails here makes probes of the same path
  // fail too.
  Status OpenExisting(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return target_.OpenExisting(path, access, file);
  }
  Status CreateTruncate(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return target_.CreateTruncate(path, access, file);
  }
  Status CreateNew(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return target_.CreateNew(path, access, file);
  }
  Status OpenOrCreate(const std::string& path, std::unique_ptr<File>* file) override {
    return target_.OpenOrCreate(path, file);
  }
  Status OpenAppend(const std::string& path, std::unique_ptr<File>* file) override {
    return target_.OpenAppend(path, file);
  }
  Status GetInfo(const std::string& path, LinkPolicy links, FileInfo* info) override {
    return target_.GetInfo(path, links, info);
  }
  Status ResolvePath(const std::string& path, std::string* resolved) override {
    return target_.ResolvePath(path, resolved);
  }
  bool Exists(const std::string& path) override { return target_.Exists(path); }
  Status Delete(const std::string& path) override { return target_.Delete(path); }
  Status RenameOver(const std::string& from, const std::string& to) override {
    return target_.RenameOver(from, to);
  }
  Status SyncDirectory(const std::string& path) override { return target_.SyncDirectory(path); }
  Status CreateDirectory(const std::string& path) override { return target_.CreateDirectory(path); }
  Status CreateDirectories(const std::string& path) override {
    return target_.CreateDirectories(path);
  }
  Status ListDirectory(const std::string& path, std::vector<DirEntry>* entries) override {
    return target_.ListDirectory(path, entries);
  }
  Status RemoveDirectory(const std::string& path) override { return target_.RemoveDirectory(path); }
  // Without this forwarder the inherited version would return null and the target would never get
  // the hint; results would stay the same, only slower.
  std::unique_ptr<FolderScope> EnterFolder(const std::string& folder) override {
    return target_.EnterFolder(folder);
  }
  Status CreateUniqueFile(const std::string& folder, const std::string& prefix,
                          std::string* path) override {
    return target_.CreateUniqueFile(folder, prefix, path);
  }
  Status CreateUniqueDirectory(const std::string& folder, const std::string& prefix,
                               std::string* path) override {
    return target_.CreateUniqueDirectory(folder, prefix, path);
  }
  // Both files go on as given, not unwrapped. When an override of OpenExisting hands out a
  // FileWrapper, the target receives that wrapper here, not the file inside it.
  Status CloneFile(File& source, File& destination) override { return target_.CloneFile(source, destination); }
  Status CopyFileContent(File& source, File& destination, int64_t* bytesCopied) override {
    return target_.CopyFileContent(source, destination, bytesCopied);
  }
  Status AvailableBytes(const std::string& path, int64_t* bytes) override {
    return target_.AvailableBytes(path, bytes);
  }

 private:
  // Not owned, and fixed for the wrapper's life since a reference cannot be rebound.
  FileSystem& target_;
};

// Forwards every call to an open file it owns; the file-level half of the
// fault-injection kit.
class FileWrapper : public File {
 public:
  // The file must not be null: each call dereferences it unchecked.
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}

  // The reference is valid only while this wrapper lives.
  File& target() const { return *target_; }

  Status Read(void* buffer, size_t length, size_t* bytesRead) override {
    return target_->Read(buffer, length, bytesRead);
  }
  Status Write(const void* buffer, size_t length, size_t* bytesWritten) override {
    return target_->Write(buffer, length, bytesWritten);
  }
  Status Seek(int64_t distance, SeekOrigin origin, int64_t* newPosition) override {
    return target_->Seek(distance, origin, newPosition);
  }
  Status GetInfo(FileInfo* info) override { return target_->GetInfo(info); }
  Status Sync() override { return target_->Sync(); }
  Status Truncate(int64_t length) override { return target_->Truncate(length); }
  Status RestrictToOwner() override { return target_->RestrictToOwner(); }
  Status AllowEveryoneToRead() override { return target_->AllowEveryoneToRead(); }
  Status TryLockExclusive() override { return target_->TryLockExclusive(); }
  // Closes the target but keeps the object, so a second call still reaches it and gets its answer.
  Status Close() override { return target_->Close(); }

 private:
  // Destroyed with the wrapper, which closes the file if it is still open.
  std::unique_ptr<File> target_;
};

}  // namespace Platform
