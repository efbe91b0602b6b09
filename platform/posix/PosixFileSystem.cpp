#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/posix/PathLookup.h"
#include "platform/posix/PosixError.h"

namespace Platform {

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Special;
}

std::string_view BaseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void FillInfo(const struct stat& st, const std::string& path, FileInfo* info) {
  info->kind = KindOfMode(st.st_mode);
  info->size = static_cast<int64_t>(st.st_size);
  info->lastWrite.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  info->lastWrite.nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  info->changeTime.seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  info->changeTime.nanoseconds = static_cast<int32_t>(st.st_ctim.tv_nsec);
  info->readOnly = (st.st_mode & S_IWUSR) == 0;
  info->hidden = BaseName(path).starts_with('.');
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->ownerId = static_cast<uint32_t>(st.st_uid);
  info->groupId = static_cast<uint32_t>(st.st_gid);
  info->permissions = static_cast<uint32_t>(st.st_mode & 0777);
}

int OpenFlags(Access access) {
  switch (access) {
    case Access::Read:
      return O_RDONLY;
    case Access::Write:
      return O_WRONLY;
    case Access::ReadWrite:
      break;
  }
  return O_RDWR;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, const struct stat& opened)
      : fd_(fd), path_(std::move(path)), opened_(opened), openedFresh_(true) {}
  ~PosixFile() override { Close(); }

  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }
  // The content changed behind Write's back (a clone or a kernel copy into
  // this file): the attributes read while opening no longer hold.
  void ContentChanged() { openedFresh_ = false; }

  Status Read(void* buffer, size_t length, size_t* bytesRead) override {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::read(fd_, out + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *bytesRead = done;
        return PosixError("read", path_, errno);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    *bytesRead = done;
    return Status::Ok();
  }

  Status Write(const void* buffer, size_t length, size_t* bytesWritten) override {
    openedFresh_ = false;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(fd_, in + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        *bytesWritten = done;
        return PosixError("write", path_, errno);
      }
      done += static_cast<size_t>(n);
    }
    *bytesWritten = done;
    return Status::Ok();
  }

  Status Seek(int64_t distance, SeekOrigin origin, int64_t* newPosition) override {
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(distance), whence);
    if (pos < 0) return PosixError("seek", path_, errno);
    *newPosition = static_cast<int64_t>(pos);
    return Status::Ok();
  }

  Status GetInfo(FileInfo* info) override {
    // The attributes read while opening answer the first question, which
    // usually comes right after the open.
    if (openedFresh_) {
      openedFresh_ = false;
      FillInfo(opened_, path_, info);
      return Status::Ok();
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return PosixError("stat", path_, errno);
    FillInfo(st, path_, info);
    return Status::Ok();
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return PosixError("fsync", path_, errno);
    return Status::Ok();
  }

  Status RestrictToOwner() override {
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) return PosixError("chmod", path_, errno);
    return Status::Ok();
  }

  Status Truncate(int64_t length) override {
    openedFresh_ = false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return PosixError("truncate", path_, errno);
    return Status::Ok();
  }

  Status AllowEveryoneToRead() override {
    if (::fchmod(fd_, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) return PosixError("chmod", path_, errno);
    return Status::Ok();
  }

  Status TryLockExclusive() override {
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return PosixError("lock", path_, errno);
    return Status::Ok();
  }

  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so
    // retrying on EINTR could close somebody else's descriptor.
    if (::close(fd) != 0 && errno != EINTR) return PosixError("close", path_, errno);
    return Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  struct stat opened_;
  bool openedFresh_;
};

// Reads the entries of the open folder `fd` from its current position.
Status ReadEntries(int fd, const std::string& path, std::vector<DirEntry>* entries) {
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return PosixError("list folder", path, errno);
    }
    if (got == 0) return Status::Ok();
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::Special;
      switch (entry->d_type) {
        case DT_REG:
          kind = EntryKind::Regular;
          break;
        case DT_DIR:
          kind = EntryKind::Directory;
          break;
        case DT_LNK:
          kind = EntryKind::Symlink;
          break;
        case DT_UNKNOWN: {
          // Some file systems leave the type out; ask for it.
          struct stat st {};
          if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
          kind = KindOfMode(st.st_mode);
          break;
        }
        default:
          break;
      }
      entries->push_back(DirEntry{std::string(name), kind});
    }
  }
}

// Keeps the folder a thread entered with EnterFolder open, so that files in
// it are looked up by name alone.
class PosixFolderScope final : public FolderScope {
 public:
  PosixFolderScope(std::string path, int fd) : entered_(std::move(path), fd) {}

 private:
  PathLookup::Entered entered_;
};

// Copies are made in pieces of this size: through a buffer of it where the
// kernel cannot copy by itself.
constexpr size_t kCopyPiece = 1 << 20;

size_t PieceBefore(off_t position, off_t end) {
  return static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kCopyPiece), end - position));
}

// Continues a copy from `*in` in `from` to `*out` in `to`, up to `end` in
// `from`, by reading and writing: for pairs the kernel will not copy between.
Status CopyByReading(PosixFile& from, PosixFile& to, off_t end, off_t* in, off_t* out) {
  std::vector<char> buffer(kCopyPiece);
  while (*in < end) {
    ssize_t got = ::pread(from.descriptor(), buffer.data(), PieceBefore(*in, end), *in);
    if (got < 0) {
      if (errno == EINTR) continue;
      return PosixError("read", from.path(), errno);
    }
    if (got == 0) break;  // shrank meanwhile
    *in += got;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::pwrite(to.descriptor(), buffer.data() + done, static_cast<size_t>(got - done), *out);
      if (put < 0) {
        if (errno == EINTR) continue;
        return PosixError("write", to.path(), errno);
      }
      done += put;
      *out += put;
    }
  }
  return Status::Ok();
}

Status CopyInKernel(PosixFile& from, PosixFile& to, int64_t* bytesCopied) {
  struct stat st {};
  if (::fstat(from.descriptor(), &st) != 0) return PosixError("stat", from.path(), errno);
  // A file that grows while it is copied is not chased: the copy ends where
  // the file ended when it began.
  const off_t end = st.st_size;
  off_t in = 0;
  off_t out = 0;
  Status status;
  while (in < end) {
    ssize_t n = ::copy_file_range(from.descriptor(), &in, to.descriptor(), &out, PieceBefore(in, end), 0);
    if (n > 0) continue;
    if (n == 0) break;  // shrank meanwhile
    if (errno == EINTR) continue;
    // Older kernels refuse pairs across file systems, and some file systems
    // refuse altogether; the rest of the copy goes through a buffer.
    if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) {
      status = CopyByReading(from, to, end, &in, &out);
    } else {
      status = PosixError("copy '" + from.path() + "' into", to.path(), errno);
    }
    break;
  }
  *bytesCopied = static_cast<int64_t>(out);
  return status;
}

// The copy between files this file system did not open itself (wrappers
// that fake faults): through their own reads and writes, so that the faults
// apply.
Status CopyThroughFiles(File& from, File& to, int64_t* bytesCopied) {
  FileInfo info;
  int64_t position = 0;
  Status status = from.GetInfo(&info);
  if (status.ok()) status = from.Seek(0, SeekOrigin::Begin, &position);
  if (status.ok()) status = to.Seek(0, SeekOrigin::Begin, &position);
  std::vector<char> buffer(kCopyPiece);
  while (status.ok() && *bytesCopied < info.size) {
    size_t got = 0;
    const size_t piece = static_cast<size_t>(std::min<int64_t>(kCopyPiece, info.size - *bytesCopied));
    status = from.Read(buffer.data(), piece, &got);
    if (!status.ok() || got == 0) break;
    size_t put = 0;
    status = to.Write(buffer.data(), got, &put);
    *bytesCopied += static_cast<int64_t>(put);
  }
  return status;
}

// Modes of what the engine creates; the umask can only narrow them.
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kFolderMode = S_IRWXU;
// Folder trees (the user's data folder's parents, the service's unit and
// machine-record folders) are read by others but written by the owner only.
constexpr mode_t kSharedFolderMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FolderScope> EnterFolder(const std::string& folder) override {
    PathLookup at(folder);
    if (at.error() != 0) return nullptr;
    // Open for reading, so that the folder can be listed through it too.
    int fd = ::openat(at.base(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::make_unique<PosixFolderScope>(std::move(path), fd);
  }

  Status OpenExisting(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return Open(path, OpenFlags(access), file);
  }

  Status CreateTruncate(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return Open(path, OpenFlags(access) | O_CREAT | O_TRUNC | O_NOFOLLOW, file);
  }

  Status CreateNew(const std::string& path, Access access, std::unique_ptr<File>* file) override {
    return Open(path, OpenFlags(access) | O_CREAT | O_EXCL | O_NOFOLLOW, file);
  }

  Status OpenOrCreate(const std::string& path, std::unique_ptr<File>* file) override {
    return Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, file);
  }

  Status OpenAppend(const std::string& path, std::unique_ptr<File>* file) override {
    return Open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, file);
  }

  Status GetInfo(const std::string& path, LinkPolicy links, FileInfo* info) override {
    struct stat st {};
    PathLookup at(path);
    if (at.error() != 0) return PosixError("stat", path, at.error());
    if (::fstatat(at.base(), at.name(), &st, links == LinkPolicy::Follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return PosixError("stat", path, errno);
    }
    FillInfo(st, path, info);
    return Status::Ok();
  }

  Status ProbeReadableFile(const std::string& path, FileInfo* info) override {
    PathLookup at(path);
    if (at.error() != 0) return PosixError("open", path, at.error());
    struct stat st {};
    if (::fstatat(at.base(), at.name(), &st, 0) != 0) return PosixError("open", path, errno);
    if (S_ISDIR(st.st_mode)) return PosixError("open", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return PosixError("open", path, EINVAL);
    // The owner's read bit settles it for the owner's own files (an access
    // list never narrows the owner); anyone else asks the kernel, which
    // weighs groups, access lists and capabilities as an open would.
    static const uid_t effectiveUser = ::geteuid();  // the engine never changes its user
    const bool ownReadable = st.st_uid == effectiveUser && (st.st_mode & S_IRUSR) != 0;
    if (!ownReadable && ::faccessat(at.base(), at.name(), R_OK, AT_EACCESS) != 0) {
      return PosixError("open", path, errno);
    }
    FillInfo(st, path, info);
    return Status::Ok();
  }

  Status ResolvePath(const std::string& path, std::string* resolved) override {
    char* full = ::realpath(path.c_str(), nullptr);
    if (full == nullptr) return PosixError("resolve", path, errno);
    resolved->assign(full);
    std::free(full);
    return Status::Ok();
  }

  bool Exists(const std::string& path) override {
    struct stat st {};
    PathLookup at(path);
    return at.error() == 0 && ::fstatat(at.base(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  Status Delete(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PosixError("delete", path, errno);
    return Status::Ok();
  }

  Status RenameOver(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return PosixError("rename to '" + to + "'", from, errno);
    return Status::Ok();
  }

  Status SyncDirectory(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PosixError("open folder", path, errno);
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) return PosixError("fsync folder", path, error);
    return Status::Ok();
  }

  Status CreateDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), kFolderMode) != 0) return PosixError("create folder", path, errno);
    return Status::Ok();
  }

  Status CreateDirectories(const std::string& path) override {
    if (path.empty()) return PosixError("create folder", path, ENOENT);
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      std::string prefix = path.substr(0, slash);
      if (!prefix.empty() && ::mkdir(prefix.c_str(), kSharedFolderMode) != 0 && errno != EEXIST) {
        return PosixError("create folder", prefix, errno);
      }
      if (slash == std::string::npos) break;
    }
    FileInfo info;
    Status status = GetInfo(path, LinkPolicy::Follow, &info);
    if (!status.ok()) return status;
    if (info.kind != EntryKind::Directory) return PosixError("create folder", path, ENOTDIR);
    return Status::Ok();
  }

  Status ListDirectory(const std::string& path, std::vector<DirEntry>* entries) override {
    entries->clear();
    // The entered folder is open already (for reading): listing it needs
    // neither a second walk down its path nor a descriptor of its own.
    int fd = PathLookup::EnteredFolder(path);
    const bool own = fd < 0;
    if (own) {
      PathLookup at(path);
      if (at.error() != 0) return PosixError("list folder", path, at.error());
      fd = ::openat(at.base(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return PosixError("list folder", path, errno);
    } else if (::lseek(fd, 0, SEEK_SET) != 0) {
      return PosixError("list folder", path, errno);
    }
    const Status status = ReadEntries(fd, path, entries);
    if (own) ::close(fd);
    return status;
  }

  Status RemoveDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return PosixError("remove folder", path, errno);
    return Status::Ok();
  }

  Status CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path) override {
    std::string pattern = (folder.ends_with('/') ? folder : folder + "/") + prefix + "XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return PosixError("create temporary file", pattern, errno);
    ::close(fd);
    *path = pattern;
    return Status::Ok();
  }

  Status CreateUniqueDirectory(const std::string& folder, const std::string& prefix, std::string* path) override {
    std::string pattern = (folder.ends_with('/') ? folder : folder + "/") + prefix + "XXXXXX";
    // mkdtemp makes the folder 0700 and never reuses what is at the name.
    if (::mkdtemp(pattern.data()) == nullptr) return PosixError("create temporary folder", pattern, errno);
    *path = pattern;
    return Status::Ok();
  }

  Status AvailableBytes(const std::string& path, int64_t* bytes) override {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) return PosixError("read the free space of", path, errno);
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t unit = facts.f_frsize == 0 ? 1 : facts.f_frsize;
    const uint64_t blocks = facts.f_bavail;
    *bytes = blocks > limit / unit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(blocks * unit);
    return Status::Ok();
  }

  Status CloneFile(File& source, File& destination) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    auto* to = dynamic_cast<PosixFile*>(&destination);
    if (from == nullptr || to == nullptr) {
      return Status(ErrorKind::InvalidArgument, 0, "clone: the files were not opened by this file system");
    }
    int rc;
    do {
      rc = ::ioctl(to->descriptor(), FICLONE, from->descriptor());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return PosixError("clone '" + from->path() + "' into", to->path(), errno);
    to->ContentChanged();
    return Status::Ok();
  }

  Status CopyFileContent(File& source, File& destination, int64_t* bytesCopied) override {
    *bytesCopied = 0;
    Status status = destination.Truncate(0);
    if (!status.ok()) return status;
    auto* from = dynamic_cast<PosixFile*>(&source);
    auto* to = dynamic_cast<PosixFile*>(&destination);
    if (from == nullptr || to == nullptr) return CopyThroughFiles(source, destination, bytesCopied);
    status = CopyInKernel(*from, *to, bytesCopied);
    to->ContentChanged();
    return status;
  }

 private:
  static Status Open(const std::string& path, int flags, std::unique_ptr<File>* file) {
    PathLookup at(path);
    if (at.error() != 0) return PosixError("open", path, at.error());
    int fd;
    // Non-blocking, so that opening a FIFO without a writer cannot hang.
    do {
      fd = ::openat(at.base(), at.name(), flags | O_CLOEXEC | O_NONBLOCK, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
        return Status(ErrorKind::SymbolicLink, ELOOP, "open '" + path + "': is a symbolic link, which is not followed");
      }
      return PosixError("open", path, errno);
    }
    // Opening a folder succeeds for reading on Linux, and sockets, FIFOs and
    // devices are no files to store or read whole; only regular files are.
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (error != 0) {
      ::close(fd);
      return PosixError("open", path, error);
    }
    // What the engine writes is its own: a file others could read (made
    // under a loose umask, or by an older version) is closed to them.
    if ((flags & O_CREAT) != 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::fchmod(fd, kFileMode);
    // O_NONBLOCK stays set: it has no effect on regular files.
    *file = std::make_unique<PosixFile>(fd, path, st);
    return Status::Ok();
  }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static auto* instance = new PosixFileSystem();  // never destroyed: used until exit
  return *instance;
}

}  // namespace Platform
