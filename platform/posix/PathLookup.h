#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Where a path is looked up: a folder descriptor and a name relative to it.
//
// A file directly inside the folder this thread entered (FileSystem::
// EnterFolder) is looked up by its name alone, which spares the kernel the
// walk down the whole path for every file of a crawl. A path too long for
// one lookup (PATH_MAX) is walked down a piece at a time, holding each
// folder open, so that depth has no limit.
class PathLookup {
 public:
  explicit PathLookup(const std::string& path);
  ~PathLookup();
  PathLookup(const PathLookup&) = delete;
  PathLookup& operator=(const PathLookup&) = delete;

  // The errno of a failed walk down a long path; 0 when `base` and `name`
  // may be used.
  int error() const { return error_; }
  int base() const { return base_; }
  const char* name() const { return name_; }

  // The descriptor of this thread's entered folder when `path` names it,
  // else -1.
  static int EnteredFolder(const std::string& path);

  // Makes `fd` (an open folder) the entered folder of this thread, in place
  // of any other, until the returned scope ends or another is entered; the
  // scope owns and closes `fd`. Scopes need not end in the order they began:
  // a scope that ends after another took its place leaves that one be. So a
  // walk can enter a subfolder while its parent is still entered (the
  // subfolder is then opened by name) and end the parent's scope after.
  class Entered {
   public:
    Entered(std::string path, int fd);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    int fd_;
  };

 private:
  int base_;
  const char* name_;
  int owned_ = -1;
  int error_ = 0;
  std::string tail_;
};

}  // namespace Platform
