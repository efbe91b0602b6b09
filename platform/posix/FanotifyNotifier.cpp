#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/ChangeNotifier.h"
#include "platform/posix/PosixError.h"

namespace Platform {

namespace {

constexpr uint64_t kMarked = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

// Once the first change arrives, the ones that follow within this time are
// read with it. The mark covers the whole file system, so a busy one would
// otherwise wake the watcher for every single change.
constexpr auto kGatherTime = std::chrono::milliseconds(10);

using FileSystemId = std::pair<int32_t, int32_t>;

class FanotifyNotifier final : public ChangeNotifier {
 public:
  explicit FanotifyNotifier(int fd) : fd_(fd) {}
  ~FanotifyNotifier() override {
    for (auto& [id, mount] : mounts_) close(mount);
    close(fd_);
  }

  bool CoversSubtrees() const override { return true; }

  Status AddWatch(const std::string& folder, int32_t* watch) override {
    struct statfs info;
    if (statfs(folder.c_str(), &info) != 0) return PosixError("statfs", folder, errno);
    int parts[2];
    std::memcpy(parts, &info.f_fsid, sizeof parts);
    const FileSystemId id{parts[0], parts[1]};
    if (mounts_.count(id) == 0) {
      // The folder's file system, and a folder of it to open handles from.
      const int mount = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (mount < 0) return PosixError("open", folder, errno);
      if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMarked, AT_FDCWD, folder.c_str()) != 0) {
        const int error = errno;
        close(mount);
        return PosixError("fanotify_mark", folder, error);
      }
      mounts_[id] = mount;
    }
    *watch = nextWatch_++;
    return Status::Ok();
  }

  void RemoveWatch(int32_t) override {}

  Status Wait(int timeoutMs, std::vector<ChangeEvent>* events) override {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled < 0) return errno == EINTR ? Status::Ok() : PosixError("poll", "fanotify", errno);
    if (polled == 0) return Status::Ok();
    std::this_thread::sleep_for(kGatherTime);
    alignas(fanotify_event_metadata) char buffer[64 * 1024];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Status::Ok() : PosixError("read", "fanotify", errno);
    const size_t size = static_cast<size_t>(got);
    size_t at = 0;
    // Every length is trusted only as far as the bytes read.
    while (at + sizeof(fanotify_event_metadata) <= size) {
      fanotify_event_metadata event;
      std::memcpy(&event, buffer + at, sizeof event);
      if (event.event_len < sizeof event || event.event_len > size - at || event.vers != FANOTIFY_METADATA_VERSION) {
        break;
      }
      Take(event, buffer + at, events);
      // A folder moved or deleted changes or ends the path of every folder
      // below it, and lost events may have held such a change: the folders
      // found so far are found again.
      if ((event.mask & FAN_Q_OVERFLOW) != 0 ||
          ((event.mask & FAN_ONDIR) != 0 && (event.mask & (FAN_RENAME | FAN_DELETE)) != 0)) {
        folders_.clear();
      }
      if (event.fd >= 0) close(event.fd);
      at += event.event_len;
    }
    return Status::Ok();
  }

 private:
  // One info record's folder and name; false when it names none this
  // process can open.
  bool Resolve(const char* record, size_t length, std::string* folder, std::string* name) {
    if (length < sizeof(fanotify_event_info_fid) + sizeof(file_handle)) return false;
    fanotify_event_info_fid fid;
    std::memcpy(&fid, record, sizeof fid);
    int parts[2];
    std::memcpy(parts, &fid.fsid, sizeof parts);
    const auto mount = mounts_.find(FileSystemId{parts[0], parts[1]});
    if (mount == mounts_.end()) return false;
    const char* handleBytes = record + sizeof(fanotify_event_info_fid);
    file_handle header;
    std::memcpy(&header, handleBytes, sizeof header);
    const size_t handleSize = sizeof(file_handle) + header.handle_bytes;
    if (header.handle_bytes > MAX_HANDLE_SZ || sizeof(fanotify_event_info_fid) + handleSize >= length) return false;
    alignas(file_handle) char handle[sizeof(file_handle) + MAX_HANDLE_SZ];
    std::memcpy(handle, handleBytes, handleSize);
    const char* nameStart = handleBytes + handleSize;
    const size_t nameRoom = length - sizeof(fanotify_event_info_fid) - handleSize;
    name->assign(nameStart, strnlen(nameStart, nameRoom));
    if (*name == ".") name->clear();
    std::string key(reinterpret_cast<const char*>(parts), sizeof parts);
    key.append(handle, handleSize);
    if (const auto known = folders_.find(key); known != folders_.end()) {
      *folder = known->second;
      return true;
    }
    const int opened = open_by_handle_at(mount->second, reinterpret_cast<file_handle*>(handle), O_PATH | O_CLOEXEC);
    if (opened < 0) return false;
    char path[4096];
    const ssize_t linked = readlink(("/proc/self/fd/" + std::to_string(opened)).c_str(), path, sizeof path - 1);
    close(opened);
    if (linked <= 0) return false;
    folder->assign(path, static_cast<size_t>(linked));
    if (folders_.size() >= kFoldersKept) folders_.clear();
    folders_.emplace(std::move(key), *folder);
    return true;
  }

  void Take(const fanotify_event_metadata& event, const char* bytes, std::vector<ChangeEvent>* events) {
    if (event.mask & FAN_Q_OVERFLOW) {
      ChangeEvent lost;
      lost.kinds = ChangeEvent::Overflow;
      events->push_back(lost);
      return;
    }
    ChangeEvent change;
    change.watch = -1;
    if (event.mask & FAN_ONDIR) change.kinds |= ChangeEvent::IsFolder;
    ChangeEvent moved;  // the new name of a rename
    bool renamed = false;
    size_t at = event.metadata_len;
    while (at + sizeof(fanotify_event_info_header) <= event.event_len) {
      fanotify_event_info_header header;
      std::memcpy(&header, bytes + at, sizeof header);
      if (header.len < sizeof header || header.len > event.event_len - at) break;
      const char* record = bytes + at;
      if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) {
        Resolve(record, header.len, &change.folder, &change.name);
      } else if (header.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
        renamed = Resolve(record, header.len, &moved.folder, &moved.name);
      }
      at += header.len;
    }
    if (change.folder.empty()) return;
    if (event.mask & FAN_RENAME) {
      change.kinds |= ChangeEvent::MovedFrom;
      change.cookie = ++cookie_;
      events->push_back(change);
      if (renamed) {
        moved.kinds = ChangeEvent::MovedTo | (change.kinds & ChangeEvent::IsFolder);
        moved.cookie = change.cookie;
        moved.watch = -1;
        events->push_back(moved);
      }
      return;
    }
    if (event.mask & FAN_CREATE) change.kinds |= ChangeEvent::Created;
    if (event.mask & FAN_DELETE) change.kinds |= ChangeEvent::Deleted;
    if (event.mask & (FAN_CLOSE_WRITE | FAN_ATTRIB)) change.kinds |= ChangeEvent::Written;
    if ((change.kinds & ~ChangeEvent::IsFolder) != 0 && !change.name.empty()) events->push_back(change);
  }

  // Most changes come from a few busy folders (a log's, a store's), and a
  // folder's path costs three system calls to find: the paths found are
  // kept by file system and handle, a bounded number of them.
  static constexpr size_t kFoldersKept = 4096;

  int fd_;
  std::map<FileSystemId, int> mounts_;
  std::unordered_map<std::string, std::string> folders_;
  int32_t nextWatch_ = 1;
  uint32_t cookie_ = 0;
};

}  // namespace

Status ChangeNotifier::CreateFanotify(std::unique_ptr<ChangeNotifier>* notifier) {
  const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                               O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (fd < 0) return PosixError("fanotify_init", "", errno);
  *notifier = std::make_unique<FanotifyNotifier>(fd);
  return Status::Ok();
}

}  // namespace Platform
