#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One line of the mount table, in the kernel's words. Text fields are native
// bytes with the table's octal escapes (\040 for a space ...) undone.
struct MountEntry {
  std::string mountPoint;
  std::string fsType;   // "ext4", "fuse.sshfs", ...
  std::string source;   // "/dev/sda1", a pool name, "server:/export", "none" ...
  uint32_t major = 0;   // the file system's device number (st_dev of its files);
  uint32_t minor = 0;   // anonymous (major 0) for btrfs, zfs and virtual file systems
  // The folder of the file system that appears at mountPoint: "/" for a whole
  // file system, a subfolder for a bind mount or a btrfs subvolume.
  std::string root = "/";
};

// What the device tree says about a block device.
struct BlockDeviceFacts {
  bool found = false;      // the device is known to the device tree
  bool removable = false;  // its disk reports removable media
  bool usb = false;        // it is attached through a USB bus
};

struct DeviceNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
};

enum class VolumeKind { Local, Remote, Unknown };

// Mounted volumes and the devices under them. The default instance lives
// until process exit; tests replace single answers through VolumesWrapper.
// Holds no state; safe to call from any thread.
class Volumes {
 public:
  virtual ~Volumes() = default;

  static Volumes& Default();

  // The mount table of this process, in the kernel's order (a mount listed
  // later at the same mount point covers the earlier one). Empty when the
  // table cannot be read.
  virtual std::vector<MountEntry> ListMounts() = 0;

  // Removable media and USB attachment of the block device with these
  // numbers. A partition is judged by its disk; a stacked device (encryption,
  // logical volumes, software RAID) by the devices under it: it is removable
  // or USB-attached when any of them is.
  virtual BlockDeviceFacts DescribeBlockDevice(uint32_t major, uint32_t minor) = 0;

  // The numbers of the block device node at `devicePath` ("/dev/sdb1"), for
  // file systems whose mount entry carries anonymous numbers (btrfs);
  // nullopt when the path is not a block device.
  virtual std::optional<DeviceNumbers> BlockDeviceOf(const std::string& devicePath) = 0;

  // Whether the volume at `mountPoint` answers: its file-system statistics
  // and the mount point's own attributes can be read.
  virtual bool IsReady(const std::string& mountPoint) = 0;

  // The file-system label of the mount's source device; nullopt when the
  // device has none or labels cannot be looked up.
  virtual std::optional<std::string> VolumeLabel(const MountEntry& mount) = 0;

  // Whether `path` lies on a network file system. A path that does not exist
  // is judged by its nearest existing parent folder; Unknown when nothing
  // can be asked.
  virtual VolumeKind KindOf(const std::string& path) = 0;
};

// Forwards every call to another instance. Tests derive from it and override
// only the answers they fake. The target must outlive the wrapper.
class VolumesWrapper : public Volumes {
 public:
  explicit VolumesWrapper(Volumes& target) : target_(target) {}

  Volumes& target() const { return target_; }

  std::vector<MountEntry> ListMounts() override { return target_.ListMounts(); }
  BlockDeviceFacts DescribeBlockDevice(uint32_t major, uint32_t minor) override {
    return target_.DescribeBlockDevice(major, minor);
  }
  std::optional<DeviceNumbers> BlockDeviceOf(const std::string& devicePath) override {
    return target_.BlockDeviceOf(devicePath);
  }
  bool IsReady(const std::string& mountPoint) override { return target_.IsReady(mountPoint); }
  std::optional<std::string> VolumeLabel(const MountEntry& mount) override {
    return target_.VolumeLabel(mount);
  }
  VolumeKind KindOf(const std::string& path) override { return target_.KindOf(path); }

 private:
  Volumes& target_;
};

// Parses mount-table text in the format of /proc/self/mountinfo. Lines that
// do not have that format are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The rule behind KindOf: `magic` is the file system's magic number (statfs
// f_type); for FUSE file systems `mount` is the path's mount entry (nullptr
// when it could not be found). Network file systems and network FUSE file
// systems (sshfs, rclone, s3fs ..., or a URL as source) are Remote; a FUSE
// file system whose mount is unknown is Unknown; everything else is Local.
VolumeKind ClassifyFileSystem(int64_t magic, const MountEntry* mount);

}  // namespace Platform
