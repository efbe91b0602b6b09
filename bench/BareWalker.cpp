// The floor of a crawl that needs each file's size and time: every folder
// read with getdents64 and every entry looked at with fstatat, nothing
// else (no names kept, no paths made, no allocation per entry). The crawl
// bench times it beside the engine.
//
// usage: bare_walker TREE   (prints the regular files it saw)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t times = 0;  // folded in, so that nothing read is left unused
};

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// One listing buffer for the whole walk, never cleared: a folder's
// subfolders are taken out of it before the walk goes down.
alignas(8) char g_buffer[64 * 1024];

bool Walk(int folder, Totals& totals) {
  std::vector<std::string> subfolders;
  for (;;) {
    const long got = syscall(SYS_getdents64, folder, g_buffer, sizeof g_buffer);
    if (got < 0) return false;
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(g_buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat info;
      if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(info.st_mode)) {
        ++totals.files;
        totals.bytes += static_cast<uint64_t>(info.st_size);
        totals.times ^= static_cast<uint64_t>(info.st_mtim.tv_sec) ^ static_cast<uint64_t>(info.st_mtim.tv_nsec);
      } else if (S_ISDIR(info.st_mode)) {
        subfolders.emplace_back(name);
      }
    }
  }
  // Folders after the listing, as a crawler that walks breadth first within
  // a folder does; one descriptor per level is open at a time.
  for (const std::string& name : subfolders) {
    const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (child < 0) continue;
    Walk(child, totals);
    close(child);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_walker TREE\n");
    return 2;
  }
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Totals totals;
  if (root < 0 || !Walk(root, totals)) {
    std::fprintf(stderr, "bare_walker: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  close(root);
  std::printf("%llu files, %llu bytes (%llx)\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes), static_cast<unsigned long long>(totals.times));
  return 0;
}
