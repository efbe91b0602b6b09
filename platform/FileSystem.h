#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace Platform {

// Paths at this layer are native byte strings (UTF-8 by convention, but any
// bytes but '/' and NUL are valid in a name). Conversion from the engine's
// wide strings happens in foundation.

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

enum class EntryKind {
  Regular,
  Directory,
  Symlink,   // only reported when links are not followed
  Special,   // sockets, FIFOs, character and block devices
};

enum class Access { Read, Write, ReadWrite };

// A point in time as seconds and nanoseconds since 1970-01-01 UTC.
struct TimeSpec {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};

struct FileInfo {
  EntryKind kind = EntryKind::Regular;
  int64_t size = 0;
  TimeSpec lastWrite;
  // When the file last changed in any way: its content, its permissions,
  // its name, or its last-write time set back by hand. A change that keeps
  // the size and the last-write time still moves it.
  TimeSpec changeTime;
  bool readOnly = false;   // the owner may not write
  bool hidden = false;     // the name starts with '.'
  bool system = false;     // the system-file mark of other platforms; never set on Linux
  // Which file this is: two infos with the same pair describe one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  // The owner's user and group ids and the permission bits (rwx for owner,
  // group and others, as 0777).
  uint32_t ownerId = 0;
  uint32_t groupId = 0;
  uint32_t permissions = 0;
};

struct DirEntry {
  std::string name;  // without the folder
  EntryKind kind = EntryKind::Regular;
};

enum class LinkPolicy { Follow, NoFollow };

// An open file. Owned by whoever opened it; the destructor closes it if it
// is still open. One thread at a time.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to `length` bytes, retrying short reads until `length` bytes are
  // read, the end of the file is reached or an error occurs. `*bytesRead`
  // holds what was read even when an error is returned.
  virtual Status Read(void* buffer, size_t length, size_t* bytesRead) = 0;
  // Writes all `length` bytes unless an error occurs; `*bytesWritten` holds
  // what reached the file even when an error is returned.
  virtual Status Write(const void* buffer, size_t length, size_t* bytesWritten) = 0;
  virtual Status Seek(int64_t distance, SeekOrigin origin, int64_t* newPosition) = 0;
  virtual Status GetInfo(FileInfo* info) = 0;
  // Pushes written data to the storage device.
  virtual Status Sync() = 0;
  // Cuts (or extends with zeros) the file to `length` bytes.
  virtual Status Truncate(int64_t length) = 0;
  // Makes the file readable and writable by its owner only.
  virtual Status RestrictToOwner() = 0;
  // Lets every user read the file (the owner may also write); for files
  // other programs must read, such as a service unit or the machine record.
  virtual Status AllowEveryoneToRead() = 0;
  // Takes an exclusive advisory lock on the whole file without waiting;
  // Busy when another open file description holds it. The lock lasts until
  // the file is closed, and the kernel drops it when the process ends.
  virtual Status TryLockExclusive() = 0;
  // Closing twice is harmless; the second call returns Ok.
  virtual Status Close() = 0;
};

// Returned by FileSystem::EnterFolder; the hint lasts as long as the object.
class FolderScope {
 public:
  virtual ~FolderScope() = default;
};

// The file system. The default instance lives until process exit; tests
// build their own (see FileSystemWrapper). Safe to call from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process-wide real file system.
  static FileSystem& Default();

  // Opens an existing regular file; NotFound when it does not exist,
  // IsADirectory for a folder, InvalidArgument for a socket, FIFO or device.
  virtual Status OpenExisting(const std::string& path, Access access,
                              std::unique_ptr<File>* file) = 0;

  // The calls below write. None of them follows a symbolic link in the last
  // component of `path` (SymbolicLink), and a file they create is readable
  // and writable by its owner only, whatever the process's umask; an
  // existing file that others could read or write is made owner-only too.

  // Creates the file, or truncates it when it exists.
  virtual Status CreateTruncate(const std::string& path, Access access,
                                std::unique_ptr<File>* file) = 0;
  // Creates a new file; AlreadyExists when anything is at `path` (for
  // temporary files, which must never be somebody else's file or link).
  virtual Status CreateNew(const std::string& path, Access access, std::unique_ptr<File>* file) = 0;
  // Opens for reading and writing without truncating, creating the file
  // when it is missing.
  virtual Status OpenOrCreate(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens for appending, creating the file when it is missing; every write
  // lands at the end even when other writers append meanwhile.
  virtual Status OpenAppend(const std::string& path, std::unique_ptr<File>* file) = 0;

  virtual Status GetInfo(const std::string& path, LinkPolicy links, FileInfo* info) = 0;
  // The information of the regular file at `path` (a link followed) when
  // this process may open it for reading, failing as OpenExisting would
  // otherwise; without opening it where the system allows, since a crawl
  // asks this of every file and an open and close cost far more than a
  // look-up. The default opens the file.
  virtual Status ProbeReadableFile(const std::string& path, FileInfo* info);
  // The path with every symbolic link, "." and ".." resolved; fails when a
  // link leads nowhere.
  virtual Status ResolvePath(const std::string& path, std::string* resolved) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Removes a file (not a folder).
  virtual Status Delete(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to` atomically when it exists.
  virtual Status RenameOver(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (a rename into it, say) durable.
  virtual Status SyncDirectory(const std::string& path) = 0;

  // Creates one folder, accessible to its owner only; AlreadyExists when
  // it is there.
  virtual Status CreateDirectory(const std::string& path) = 0;
  // Creates the folder and any missing parents, which others may read and
  // list but only the owner may change; Ok when it already exists.
  virtual Status CreateDirectories(const std::string& path) = 0;
  // Lists a folder without "." and "..", in the order the OS returns them.
  // Symbolic links are reported as Symlink, never followed.
  virtual Status ListDirectory(const std::string& path, std::vector<DirEntry>* entries) = 0;
  virtual Status RemoveDirectory(const std::string& path) = 0;

  // A hint that this thread is about to open many files directly in
  // `folder`: while the returned object lives, such opens resolve only the
  // file's name within the folder instead of its whole path. Null when the
  // hint cannot be used; results are the same either way. A thread has one
  // entered folder: entering another replaces it (a subfolder of the
  // entered one is itself opened by name), and the replaced scope may end
  // at any time after.
  virtual std::unique_ptr<FolderScope> EnterFolder(const std::string& folder) {
    (void)folder;
    return nullptr;
  }

  // Creates a new empty file named `prefix` + a unique part in `folder` and
  // returns its path. The file exists when this returns Ok.
  virtual Status CreateUniqueFile(const std::string& folder, const std::string& prefix,
                                  std::string* path) = 0;
  // Creates a new folder named `prefix` + a unique part in `folder`,
  // accessible to its owner only whatever the umask, and returns its path.
  // The name is new: nothing planted there beforehand is used or followed.
  virtual Status CreateUniqueDirectory(const std::string& folder, const std::string& prefix,
                                       std::string* path) = 0;

  // Two open files of this file system: `source` open for reading,
  // `destination` for writing (not appending).

  // Makes `destination` hold the whole of `source` by sharing its storage
  // (a reflink clone): one step, so the result is the content of one moment
  // however the source is being written. Fails and changes nothing where
  // that cannot be done: most file systems cannot, nor can two files on
  // different file systems.
  virtual Status CloneFile(File& source, File& destination) = 0;
  // Replaces the content of `destination` with the content of `source` from
  // its start to where it ended when the copy began (a file that keeps
  // growing is not chased), in bounded pieces (inside the kernel where it
  // can), never the whole file in memory. A source written meanwhile may be
  // copied part old, part new, or short. The files' positions are
  // unspecified after.
  virtual Status CopyFileContent(File& source, File& destination, int64_t* bytesCopied) = 0;

  // The bytes an unprivileged writer may still put on the file system that
  // holds `path`.
  virtual Status AvailableBytes(const std::string& path, int64_t* bytes) = 0;
};

}  // namespace Platform
