#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/Volumes.h"
#include "platform/posix/PathLookup.h"

namespace Platform {

namespace {

// Magic numbers (statfs f_type) of file systems whose data lives on another
// machine.
constexpr uint32_t kNetworkMagics[] = {
    0x6969,      // NFS
    0x517B,      // SMB (smbfs)
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2/SMB3
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kernel kAFS)
    0x73757245,  // Coda
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x564C,      // NCP (NetWare)
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x20030528,  // OrangeFS / PVFS2
    0x19830326,  // BeeGFS
};

constexpr uint32_t kFuseMagic = 0x65735546;

// FUSE file systems that reach their data over the network, by the name the
// mount table gives after "fuse." (or before '#' in an old-style source).
constexpr std::string_view kNetworkFuseTypes[] = {
    "sshfs",      "rclone",     "s3fs",      "gcsfuse",   "curlftpfs", "glusterfs",
    "davfs",      "davfs2",     "ceph-fuse", "ceph",      "smbnetfs",  "goofys",
    "s3ql",       "mfs",        "lizardfs",  "juicefs",   "afpfs",     "httpfs",
    "httpdirfs",  "blobfuse",   "blobfuse2", "cvmfs",     "gvfsd-fuse", "onedriver",
};

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The mount table escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value & 0xFF));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// /dev/disk/by-label names escape unsafe characters as \xNN.
std::string UnescapeLabel(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

bool ParseUnsigned(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

// Reads a whole file; files under /proc and /sys report no size, so this
// reads until the end.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string ParentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `deviceFolder` is a resolved sysfs device folder of a block device
// (/sys/devices/.../block/sdb/sdb1).
void DescribeDeviceFolder(const std::string& deviceFolder, int depth, BlockDeviceFacts* facts) {
  // A partition's disk is the folder above it; removable media are a
  // property of the disk.
  std::string disk = PathExists(deviceFolder + "/partition") ? ParentFolder(deviceFolder) : deviceFolder;
  auto removable = ReadWholeFile(disk + "/removable");
  if (removable && removable->starts_with('1')) facts->removable = true;
  // The path of a USB-attached device runs through its host controller's
  // usbN folder.
  if (deviceFolder.find("/usb") != std::string::npos) facts->usb = true;

  // Encryption, logical volumes and RAID stack a virtual device on real
  // ones: judge it by what lies underneath.
  if (depth >= 8) return;
  for (const auto& name : FolderNames(disk + "/slaves")) {
    if (auto lower = RealPath(disk + "/slaves/" + name)) DescribeDeviceFolder(*lower, depth + 1, facts);
  }
}

class PosixVolumes final : public Volumes {
 public:
  std::vector<MountEntry> ListMounts() override {
    auto text = ReadWholeFile("/proc/self/mountinfo");
    if (!text) return {};
    return ParseMountInfo(*text);
  }

  BlockDeviceFacts DescribeBlockDevice(uint32_t major, uint32_t minor) override {
    BlockDeviceFacts facts;
    auto folder = RealPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    if (!folder) return facts;
    facts.found = true;
    DescribeDeviceFolder(*folder, 0, &facts);
    return facts;
  }

  std::optional<DeviceNumbers> BlockDeviceOf(const std::string& devicePath) override {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return DeviceNumbers{static_cast<uint32_t>(major(st.st_rdev)), static_cast<uint32_t>(minor(st.st_rdev))};
  }

  bool IsReady(const std::string& mountPoint) override {
    struct statvfs volume {};
    struct stat st {};
    return ::statvfs(mountPoint.c_str(), &volume) == 0 && ::stat(mountPoint.c_str(), &st) == 0;
  }

  std::optional<std::string> VolumeLabel(const MountEntry& mount) override {
    if (!mount.source.starts_with('/')) return std::nullopt;
    auto device = RealPath(mount.source);
    if (!device) return std::nullopt;
    const std::string folder = "/dev/disk/by-label";
    for (const auto& name : FolderNames(folder)) {
      auto target = RealPath(folder + "/" + name);
      if (target && *target == *device) return UnescapeLabel(name);
    }
    return std::nullopt;
  }

  VolumeKind KindOf(const std::string& path) override {
    std::string candidate = path.empty() ? std::string(".") : path;
    while (candidate.size() > 1 && candidate.ends_with('/')) candidate.pop_back();
    struct statfs fs {};
    // A file in the folder a crawl has entered lies on that folder's file
    // system (short of a file mounted over by itself): the open folder
    // answers without a walk down the path.
    const size_t slash = candidate.rfind('/');
    const int entered =
        slash == std::string::npos ? -1 : PathLookup::EnteredFolder(slash == 0 ? "/" : candidate.substr(0, slash));
    if (entered < 0 || ::fstatfs(entered, &fs) != 0) {
      while (::statfs(candidate.c_str(), &fs) != 0) {
        std::string parent = ParentFolder(candidate);
        if (parent == candidate) return VolumeKind::Unknown;
        candidate = std::move(parent);
      }
    }
    const auto magic = static_cast<int64_t>(fs.f_type);
    if (static_cast<uint32_t>(magic) != kFuseMagic) return ClassifyFileSystem(magic, nullptr);

    // FUSE says nothing about where its data lives; the mount's type does.
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) return VolumeKind::Unknown;
    const auto wantMajor = static_cast<uint32_t>(major(st.st_dev));
    const auto wantMinor = static_cast<uint32_t>(minor(st.st_dev));
    const auto mounts = ListMounts();
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
      if (it->major == wantMajor && it->minor == wantMinor) return ClassifyFileSystem(magic, &*it);
    }
    return ClassifyFileSystem(magic, nullptr);
  }
};

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto fields = SplitSpaces(line);
    if (fields.size() < 10) continue;
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;

    MountEntry entry;
    std::string_view numbers = fields[2];
    size_t colon = numbers.find(':');
    if (colon == std::string_view::npos || !ParseUnsigned(numbers.substr(0, colon), &entry.major) ||
        !ParseUnsigned(numbers.substr(colon + 1), &entry.minor)) {
      continue;
    }
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    entry.fsType = Unescape(fields[separator + 1]);
    entry.source = Unescape(fields[separator + 2]);
    if (entry.mountPoint.empty() || entry.fsType.empty()) continue;
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

VolumeKind ClassifyFileSystem(int64_t magic, const MountEntry* mount) {
  const auto low = static_cast<uint32_t>(magic);
  for (uint32_t network : kNetworkMagics) {
    if (low == network) return VolumeKind::Remote;
  }
  if (low != kFuseMagic) return VolumeKind::Local;
  if (mount == nullptr) return VolumeKind::Unknown;

  // "fuse.sshfs"; old mounts say "fuse" with a source of "sshfs#user@host:".
  std::string_view subtype;
  std::string_view type = mount->fsType;
  if (type.starts_with("fuse.")) {
    subtype = type.substr(5);
  } else if (auto hash = std::string_view(mount->source).find('#'); hash != std::string_view::npos) {
    subtype = std::string_view(mount->source).substr(0, hash);
  }
  for (std::string_view network : kNetworkFuseTypes) {
    if (subtype == network) return VolumeKind::Remote;
  }
  // Web-folder mounts name their server as the source.
  if (mount->source.find("://") != std::string::npos) return VolumeKind::Remote;
  return VolumeKind::Local;
}

Volumes& Volumes::Default() {
  static auto* instance = new PosixVolumes();  // never destroyed: used until exit
  return *instance;
}

}  // namespace Platform
