/*
 * Reports changes in watched folders through one inotify descriptor, and counts the inotify
 * watches a user holds. AddWatch hands out the kernel's watch number, and Wait puts the same
 * number in the events it appends, which is how a caller tells the folders apart. Wait reads at
 * most one buffer per call and turns each record's mask into ChangeEvent kinds; a timeout or an
 * interrupted call is Ok with nothing appended. The counting functions use /proc and need no
 * notifier.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ChangeNotifier.h"
#include "platform/posix/PosixError.h"

namespace Platform {

namespace {

// The last three are options, not events: fail on anything but a folder, do not follow a symbolic
// link, and send no more events for files that were unlinked while still open.
constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class InotifyNotifier final : public ChangeNotifier {
 public:
  explicit InotifyNotifier(int fd) : fd_(fd) {}
  ~InotifyNotifier() override { close(fd_); }

  Status AddWatch(const std::string& folder, int32_t* watch) override {
    // A folder that is already watched gets its existing number back, not a second watch.
    const int wd = inotify_add_watch(fd_, folder.c_str(), kWatched);
    if (wd < 0) return PosixError("inotify_add_watch", folder, errno);
    *watch = wd;
    return Status::Ok();
  }

  // The kernel answers a removal with IN_IGNORED, so a later Wait still reports WatchGone for this
  // number.
  void RemoveWatch(int32_t watch) override { inotify_rm_watch(fd_, watch); }

  Status Wait(int timeoutMs, std::vector<ChangeEvent>* events) override {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = poll(&ready, 1, timeoutMs);
    if (polled < 0) return errno == EINTR ? Status::Ok() : PosixError("poll", "inotify", errno);
    if (polled == 0) return Status::Ok();
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Status::Ok() : PosixError("read", "inotify", errno);
    // Each record's name length is trusted only as far as the bytes read.
    size_t at = 0;
    const size_t size = static_cast<size_t>(got);
    while (at + sizeof(inotify_event) <= size) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      // `len` counts the zero bytes that pad the name: `a.txt` comes with len 16, so the record
      // takes 16 + 16 = 32 bytes, and strnlen below cuts the name back to 5.
      const size_t whole = sizeof(inotify_event) + header.len;
      if (whole > size - at) break;
      ChangeEvent event;
      event.watch = header.wd;
      event.cookie = header.cookie;
      // Without a name the event is about the watched folder itself.
      if (header.len > 0) {
        const char* name = buffer + at + sizeof(inotify_event);
        event.name.assign(name, strnlen(name, header.len));
      }
      const uint32_t mask = header.mask;
      if (mask & IN_CREATE) event.kinds |= ChangeEvent::Created;
      if (mask & IN_DELETE) event.kinds |= ChangeEvent::Deleted;
      if (mask & (IN_CLOSE_WRITE | IN_ATTRIB)) event.kinds |= ChangeEvent::Written;
      if (mask & IN_MOVED_FROM) event.kinds |= ChangeEvent::MovedFrom;
      if (mask & IN_MOVED_TO) event.kinds |= ChangeEvent::MovedTo;
      if (mask & IN_ISDIR) event.kinds |= ChangeEvent::IsFolder;
      // A moved folder keeps its watch (the rename's two halves at its old
      // and new parent tell where it went); only these end one.
      if (mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) event.kinds |= ChangeEvent::WatchGone;
      if (mask & IN_MOVE_SELF) event.kinds |= ChangeEvent::MovedSelf;
      if (mask & IN_Q_OVERFLOW) {
        event.kinds |= ChangeEvent::Overflow;
        // Lost events may have belonged to any watch, so this one names none.
        event.watch = -1;
      }
      // A change to the watched folder's own times tells nothing new.
      if (event.kinds != 0 && !(event.name.empty() && event.kinds == ChangeEvent::Written)) events->push_back(event);
      at += whole;
    }
    return Status::Ok();
  }

 private:
  int fd_;
};

// The value of the first "inotify wd:" lines of one fdinfo file: the
// watches of one inotify instance.
int64_t WatchesIn(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  int64_t watches = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Each watch has a line of its own in fdinfo, so counting lines counts watches. A file that
    // cannot be opened gives 0.
    if (line.rfind("inotify wd:", 0) == 0) ++watches;
  }
  return watches;
}

}  // namespace

Status ChangeNotifier::CreateInotify(std::unique_ptr<ChangeNotifier>* notifier) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return PosixError("inotify_init1", "", errno);
  *notifier = std::make_unique<InotifyNotifier>(fd);
  return Status::Ok();
}

int64_t ChangeNotifier::UserWatchLimit() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  int64_t limit = -1;
  if (!(in >> limit)) return -1;
  return limit;
}

// Looks through the open descriptors of each process of this user for inotify instances and adds
// up their watches. Processes come and go meanwhile, and those that cannot be read are skipped, so
// the sum is an estimate.
int64_t ChangeNotifier::UserWatchesInUse() {
  int64_t watches = 0;
  const uid_t user = getuid();
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  while (dirent* process = readdir(processes)) {
    const std::string pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat owner;
    if (stat(("/proc/" + pid).c_str(), &owner) != 0 || owner.st_uid != user) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* list = opendir(fds.c_str());
    if (list == nullptr) continue;
    while (dirent* fd = readdir(list)) {
      if (fd->d_name[0] == '.') continue;
      char target[64];
      const ssize_t length = readlinkat(dirfd(list), fd->d_name, target, sizeof target - 1);
      if (length <= 0) continue;
      // readlinkat writes no end mark; the size passed above leaves room for it. A longer target
      // is cut to 63 characters and cannot match.
      target[length] = '\0';
      if (std::strcmp(target, "anon_inode:inotify") == 0) {
        watches += WatchesIn("/proc/" + pid + "/fdinfo/" + fd->d_name);
      }
    }
    closedir(list);
  }
  closedir(processes);
  return watches;
}

}  // namespace Platform
