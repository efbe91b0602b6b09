/*
 * Chooses the descriptor and name for openat-style calls. The constructor tries the thread's
 * entered folder first, then the plain path, and walks down only when the path is too long.
 * `name_` may point into the caller's string, which must therefore outlive the lookup.
 */
#include "platform/posix/PathLookup.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Platform {

namespace {

struct EnteredFolder {
  std::string path;
  int fd = -1;
};
thread_local EnteredFolder t_entered;

// Opens the folder `path` names by walking down from the root (or the
// current folder, for a relative path) in pieces shorter than PATH_MAX; -1
// with errno set on failure.
int OpenLongFolder(std::string_view path) {
  int fd = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t at = path.find_first_not_of('/');
  while (fd >= 0 && at != std::string_view::npos && at < path.size()) {
    // The longest piece that ends at a separator and fits one lookup.
    size_t end = path.size();
    if (end - at >= PATH_MAX) {
      // PATH_MAX includes the ending zero. With 4096, a piece starting at 1 may end at index 4096
      // at the latest, which makes 4095 bytes.
      end = path.rfind('/', at + PATH_MAX - 1);
      if (end == std::string_view::npos || end <= at) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    std::string piece(path.substr(at, end - at));
    int next = ::openat(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Saved because close may overwrite the errno of a failed openat.
    int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
    at = path.find_first_not_of('/', end);
  }
  return fd;
}

}  // namespace

PathLookup::PathLookup(const std::string& path) : base_(AT_FDCWD), name_(path.c_str()) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) {
    if (path.size() >= PATH_MAX) error_ = ENAMETOOLONG;
    return;
  }
  const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  if (t_entered.fd >= 0 && folder == t_entered.path) {
    base_ = t_entered.fd;
    name_ = path.c_str() + slash + 1;
    return;
  }
  if (path.size() < PATH_MAX) return;
  owned_ = OpenLongFolder(folder);
  if (owned_ < 0) {
    error_ = errno;
    return;
  }
  base_ = owned_;
  tail_ = path.substr(slash + 1);
  name_ = tail_.c_str();
}

int PathLookup::EnteredFolder(const std::string& path) {
  return t_entered.fd >= 0 && path == t_entered.path ? t_entered.fd : -1;
}

PathLookup::~PathLookup() {
  if (owned_ >= 0) ::close(owned_);
}

PathLookup::Entered::Entered(std::string path, int fd) : fd_(fd) {
  t_entered.path = std::move(path);
  t_entered.fd = fd;
}

PathLookup::Entered::~Entered() {
  // Must come before the close: while `fd_` is open no other scope can hold the same number, so
  // equality means this scope is still the entered one.
  if (t_entered.fd == fd_) {
    t_entered.fd = -1;
    t_entered.path.clear();
  }
  ::close(fd_);
}

}  // namespace Platform
