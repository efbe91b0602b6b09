/*
 * Builds and removes folder trees whose full path may be too long for one system call, and makes
 * FIFOs. The tree functions keep a descriptor on the current folder and hand the kernel one name
 * at a time below it. Tests can fill a deep folder and later take the whole tree down.
 */
#include "tests/support/SpecialFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KeptoraTest {

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::string MakeDeepFolders(const std::string& root, size_t minimumLength) {
  // Each level adds 201 bytes with its slash: a 10-byte root and a minimum of 400 give 211, then
  // 412, so two folders.
  const std::string name(200, 'd');
  std::string path = root;
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path.size() < minimumLength) {
    if (::mkdirat(fd, name.c_str(), 0700) != 0) break;
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  if (fd >= 0) ::close(fd);
  return path.size() >= minimumLength ? path : std::string();
}

bool WriteFileIn(const std::string& folder, const std::string& name, const std::string& content) {
  const std::string deep = folder;
  // Skips the leading slash, so `folder` must be absolute: "/a/b" opens "a", then "b".
  size_t at = 1;
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Walk down a component at a time, so that any depth works.
  while (fd >= 0 && at < deep.size()) {
    size_t end = deep.find('/', at);
    if (end == std::string::npos) end = deep.size();
    int next = ::openat(fd, deep.substr(at, end - at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    at = end + 1;
  }
  if (fd < 0) return false;
  int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::close(fd);
  if (file < 0) return false;
  // A short write counts as failure; the file is closed either way.
  bool written = ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(file) == 0 && written;
}

namespace {

void RemoveEntriesOf(int folder) {
  // closedir() closes the descriptor given to fdopendir(), so the listing gets its own and
  // `folder` stays open for the caller.
  int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Without AT_REMOVEDIR this removes files and links themselves but refuses folders, which are
    // emptied first below.
    if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
    int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    RemoveEntriesOf(child);
    ::close(child);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

}  // namespace

void RemoveTree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(path.c_str());
    return;
  }
  RemoveEntriesOf(fd);
  ::close(fd);
  ::rmdir(path.c_str());
}

}  // namespace KeptoraTest
