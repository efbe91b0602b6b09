#include "crawler/Drives.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

using Platform::MountEntry;

// File systems that keep their data on a local disk. Everything else in the
// mount table is not a drive: kernel and memory file systems (proc, sysfs,
// devtmpfs, devpts, tmpfs, ramfs, cgroup, ...), read-only images (squashfs
// of snap packages), optical discs (iso9660, udf, as CD-ROM drives are not
// drives), network file systems and FUSE file systems other than fuseblk.
constexpr std::string_view kDiskFileSystems[] = {
    "ext2", "ext3",  "ext4",  "xfs",   "btrfs", "bcachefs", "f2fs",    "jfs",  "reiserfs", "reiser4", "nilfs2",
    "zfs",  "vfat",  "msdos", "exfat", "ntfs",  "ntfs3",    "fuseblk", "hfs",  "hfsplus",  "ufs",     "minix",
};

bool IsDiskFileSystem(std::string_view type) {
  for (std::string_view disk : kDiskFileSystems) {
    if (type == disk) return true;
  }
  return false;
}

bool IsLocalDiskMount(const MountEntry& mount) {
  // A container's root is an overlay of image layers: it is the only view
  // of the machine's files there, so it counts. Overlays elsewhere are
  // container roots seen from the host, whose files already lie on a drive.
  if (mount.fsType == "overlay") return mount.mountPoint == "/";
  if (!IsDiskFileSystem(mount.fsType)) return false;
  // A zfs source is a dataset name, not a device.
  if (mount.fsType == "zfs") return true;
  if (!mount.source.starts_with("/dev/")) return false;
  // btrfs and bcachefs can span devices and report anonymous numbers.
  return mount.major != 0 || mount.fsType == "btrfs" || mount.fsType == "bcachefs";
}

// One entry per mount point, at the place where the mount point is first
// listed. A later mount at the same point covers the earlier one, so the
// last entry is the one whose files are seen there.
std::vector<MountEntry> VisibleMounts(std::vector<MountEntry> mounts) {
  std::vector<MountEntry> visible;
  std::unordered_map<std::string, size_t> index;
  for (auto& mount : mounts) {
    auto [it, inserted] = index.try_emplace(mount.mountPoint, visible.size());
    if (inserted) {
      visible.push_back(std::move(mount));
    } else {
      visible[it->second] = std::move(mount);
    }
  }
  return visible;
}

// "/home/" and "/home" name the same mount point.
std::string MountPointOf(const std::wstring& root) {
  std::string path = Ostrel::Text::WideToUtf8(root);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

std::optional<MountEntry> FindMount(const std::wstring& root, Platform::Volumes& volumes) {
  const std::string mountPoint = MountPointOf(root);
  if (mountPoint.empty()) return std::nullopt;
  for (auto& mount : VisibleMounts(volumes.ListMounts())) {
    if (mount.mountPoint == mountPoint) return std::move(mount);
  }
  return std::nullopt;
}

Platform::BlockDeviceFacts DescribeMount(const MountEntry& mount, Platform::Volumes& volumes) {
  if (mount.major != 0) return volumes.DescribeBlockDevice(mount.major, mount.minor);
  // Anonymous numbers (btrfs): ask about the device node named as source.
  if (mount.source.starts_with("/dev/")) {
    if (auto device = volumes.BlockDeviceOf(mount.source)) {
      return volumes.DescribeBlockDevice(device->major, device->minor);
    }
  }
  return {};
}

// Whether the folder `inner` of a file system lies inside its folder `outer`.
bool IsStrictlyInside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return false;
  if (outer == "/") return true;
  return inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '/';
}

// A bind mount shows a folder of a file system that another listed drive
// already shows whole (or from a folder above), so its files would be met
// twice. Mounts of the same device with unrelated roots (btrfs subvolumes)
// are different trees and both stay. Of two mounts of the same folder the
// first listed stays.
std::vector<MountEntry> WithoutBindDuplicates(std::vector<MountEntry> drives) {
  std::vector<MountEntry> kept;
  for (size_t i = 0; i < drives.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < drives.size() && !covered; ++j) {
      if (j == i || drives[j].major != drives[i].major || drives[j].minor != drives[i].minor) continue;
      covered = IsStrictlyInside(drives[i].root, drives[j].root) || (j < i && drives[j].root == drives[i].root);
    }
    if (!covered) kept.push_back(drives[i]);
  }
  return kept;
}

}  // namespace

std::vector<std::wstring> ListDrives(bool includeRemovable, Platform::Volumes& volumes) {
  std::vector<MountEntry> drives;
  for (auto& mount : VisibleMounts(volumes.ListMounts())) {
    if (!IsLocalDiskMount(mount)) continue;
    if (!volumes.IsReady(mount.mountPoint)) continue;
    const auto facts = DescribeMount(mount, volumes);
    if (facts.removable && !includeRemovable) continue;
    // A USB disk that reports fixed media is still one the user carries away.
    if (!includeRemovable && facts.found && facts.usb) continue;
    drives.push_back(std::move(mount));
  }

  std::vector<std::wstring> roots;
  for (const auto& drive : WithoutBindDuplicates(std::move(drives))) {
    roots.push_back(Ostrel::Text::Utf8ToWide(drive.mountPoint));
  }
  return roots;
}

bool IsDriveReady(const std::wstring& root, Platform::Volumes& volumes) {
  const std::string mountPoint = MountPointOf(root);
  return !mountPoint.empty() && volumes.IsReady(mountPoint);
}

std::optional<std::wstring> GetVolumeName(const std::wstring& root, Platform::Volumes& volumes) {
  auto mount = FindMount(root, volumes);
  if (!mount || !volumes.IsReady(mount->mountPoint)) return std::nullopt;
  return Ostrel::Text::Utf8ToWide(volumes.VolumeLabel(*mount).value_or(std::string()));
}

bool IsFloppyA(const std::wstring&) { return false; }

UsbAnswer IsUsbAttached(const std::wstring& root, Platform::Volumes& volumes) {
  auto mount = FindMount(root, volumes);
  if (!mount) return {};
  const auto facts = DescribeMount(*mount, volumes);
  return {facts.found && facts.usb, facts.found};
}

FileIdentity GetFileIdentity(const std::wstring& path, Platform::FileSystem& fileSystem) {
  return GetFileIdentity(Ostrel::Text::WideToUtf8(path), fileSystem);
}

FileIdentity GetFileIdentity(const std::string& native, Platform::FileSystem& fileSystem) {
  // Regular files only: a FIFO or a device is never opened or read.
  Platform::FileInfo info;
  const Platform::Status probed = fileSystem.ProbeReadableFile(native, &info);
  if (!probed.ok()) {
    FileIdentity failed;
    if (probed.kind() != Platform::ErrorKind::NotFound) failed.unreadable = probed.message();
    return failed;
  }
  if (info.kind != Platform::EntryKind::Regular) return {};

  FileIdentity identity;
  identity.ok = true;
  identity.lastWriteTime = Utility::DateTime::FromTimeSpec(info.lastWrite);
  identity.size = static_cast<uint64_t>(info.size);
  identity.version = FileVersion::Of(info);
  return identity;
}

}  // namespace KeptoraNative
