/*
 * Checks how drives are found and questioned, from the parsing of mount-table text up to queries
 * about a single root. The drive tests with invented machines pass FakeVolumes to the functions:
 * it runs its text through the real parser and answers for devices, readiness and labels from its
 * own fields, so a test changes a field and asks again. The parser and the file-system classifier
 * are also called directly, with text and magic numbers. The remaining tests use the real volumes
 * and file system, so their results depend on the host.
 */
#include "crawler/Drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "foundation/TextConversion.h"
#include "platform/FileSystemWrapper.h"
#include "platform/Volumes.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::GetFileIdentity;
using KeptoraNative::GetVolumeName;
using KeptoraNative::IsDriveReady;
using KeptoraNative::IsUsbAttached;
using KeptoraNative::ListDrives;
using Platform::BlockDeviceFacts;
using Platform::VolumeKind;

// A machine's mount table, with what its devices say about themselves.
constexpr std::string_view kMountInfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "22 21 0:5 / /proc rw shared:12 - proc proc rw\n"
    "23 21 0:6 / /sys rw shared:2 - sysfs sysfs rw\n"
    "24 21 0:7 / /dev rw shared:3 - devtmpfs udev rw,size=4k\n"
    "25 21 0:8 / /run rw shared:4 - tmpfs tmpfs rw\n"
    "26 23 0:9 / /sys/fs/cgroup rw shared:5 - cgroup2 cgroup2 rw\n"
    "27 21 7:3 / /snap/core/17 ro shared:6 - squashfs /dev/loop3 ro\n"
    "28 21 8:17 / /media/ann/STICK rw shared:7 - vfat /dev/sdb1 rw\n"
    "29 21 8:33 / /media/ann/Backup\\040Disk rw shared:8 - ext4 /dev/sdc1 rw\n"
    "30 21 0:50 / /mnt/nas rw shared:9 - nfs4 nas:/export rw\n"
    "31 21 0:51 / /mnt/remote rw shared:10 - fuse.sshfs ann@host:/ rw\n"
    "32 21 8:49 / /media/card rw shared:11 - exfat /dev/sdd1 rw\n"
    "33 21 8:2 / /home rw shared:13 - ext4 /dev/sda2 rw\n"
    "34 33 0:60 / /home rw shared:14 - tmpfs tmpfs rw\n"
    "35 21 8:3 / /data rw shared:15 - xfs /dev/sda3 rw\n"
    "36 35 8:4 / /data rw shared:16 - xfs /dev/sda4 rw\n"
    "37 21 8:3 /projects /srv/projects rw shared:15 - xfs /dev/sda3 rw\n"
    "38 21 8:1 /var/www /srv/www rw shared:1 - ext4 /dev/sda1 rw\n"
    "39 21 0:40 /@games /games rw shared:17 - btrfs /dev/sda5 rw\n"
    "40 21 0:40 /@media /srv/media rw shared:18 - btrfs /dev/sda5 rw\n"
    "41 21 0:70 / /tank rw shared:19 - zfs tank/data rw\n"
    "42 21 0:80 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
    "43 21 8:4 / /mnt/data-again rw shared:16 - xfs /dev/sda4 rw\n";

// A machine made of public fields that a test may change before it asks. The base is built on the
// host's own volumes, so a query that is not overridden here does not take its answer from these
// fields.
class FakeVolumes : public Platform::VolumesWrapper {
 public:
  FakeVolumes() : VolumesWrapper(Platform::Volumes::Default()) {}

  // Parsed anew at each call, so a test that replaces mountInfo needs no further step.
  std::vector<Platform::MountEntry> ListMounts() override { return Platform::ParseMountInfo(mountInfo); }

  BlockDeviceFacts DescribeBlockDevice(uint32_t major, uint32_t minor) override {
    auto it = devices.find({major, minor});
    // An unlisted number gets default facts. The 0:70 of /tank is one, and the test of single
    // roots expects it to come out as not found.
    return it == devices.end() ? BlockDeviceFacts{} : it->second;
  }

  // Needed for btrfs, whose mounts carry an anonymous number: /games and /srv/media say 0:40,
  // which has no entry in devices, so their facts at 8:5 can be reached only through the source
  // /dev/sda5.
  std::optional<Platform::DeviceNumbers> BlockDeviceOf(const std::string& devicePath) override {
    if (devicePath == "/dev/sda5") return Platform::DeviceNumbers{8, 5};
    return std::nullopt;
  }

  bool IsReady(const std::string& mountPoint) override { return !notReady.contains(mountPoint); }

  std::optional<std::string> VolumeLabel(const Platform::MountEntry& mount) override {
    auto it = labels.find(mount.source);
    if (it == labels.end()) return std::nullopt;
    return it->second;
  }

  std::string mountInfo{kMountInfo};
  // Keyed by major and minor number. The flags are, in order: device found, removable media,
  // attached by USB. The last two are independent: 8:33 is a USB disk that reports fixed media,
  // 8:49 a removable card that is not on USB.
  std::map<std::pair<uint32_t, uint32_t>, BlockDeviceFacts> devices = {
      {{8, 1}, {true, false, false}},  {{8, 2}, {true, false, false}},  {{8, 3}, {true, false, false}},
      {{8, 4}, {true, false, false}},  {{8, 5}, {true, false, false}},  {{8, 17}, {true, true, true}},
      {{8, 33}, {true, false, true}},  {{8, 49}, {true, true, false}},  {{7, 3}, {true, false, false}},
  };
  std::set<std::string> notReady = {"/media/card"};
  std::map<std::string, std::string> labels = {{"/dev/sda1", "Syst\xc3\xa8me"}};
};

TEST(Drives, ListDrivesKeepsReadyLocalDisksInMountTableOrder) {
  struct Case {
    const wchar_t* root;
    bool withoutRemovable;
    bool withRemovable;
    const char* why;
  };
  // The rows stand in mount-table order, because the expected lists are collected from them in
  // sequence. /home: mount 34 has 33 as its parent, so the tmpfs hides the disk and neither
  // counts. /data: 36 lies on 35, so disk 8:4 is what shows there. That leaves 8:3 visible only
  // through /srv/projects, which therefore counts, while /srv/www shows /var/www of 8:1, already
  // reachable under the root drive.
  const Case cases[] = {
      {L"/", true, true, "fixed ext4 root"},
      {L"/proc", false, false, "pseudo file systems are never drives"},
      {L"/sys/fs/cgroup", false, false, "pseudo"},
      {L"/run", false, false, "tmpfs"},
      {L"/snap/core/17", false, false, "read-only package image"},
      {L"/media/ann/STICK", false, true, "removable USB stick"},
      {L"/media/ann/Backup Disk", false, true, "USB disk reporting fixed media; escaped space"},
      {L"/mnt/nas", false, false, "NFS"},
      {L"/mnt/remote", false, false, "network FUSE"},
      {L"/media/card", false, false, "removable but not ready"},
      {L"/home", false, false, "covered by a tmpfs mounted over it"},
      {L"/data", true, true, "mounted over by another disk: listed once"},
      {L"/srv/projects", true, true, "bind of a folder whose disk is no longer visible elsewhere"},
      {L"/srv/www", false, false, "bind of a folder the root drive already shows"},
      {L"/games", true, true, "btrfs subvolume, anonymous device numbers"},
      {L"/srv/media", true, true, "other subvolume of the same btrfs"},
      {L"/tank", true, true, "zfs dataset"},
      {L"/var/lib/docker/overlay2/abc/merged", false, false, "container overlay seen from the host"},
      {L"/mnt/data-again", false, false, "the whole disk of /data bound a second time"},
  };
  FakeVolumes volumes;
  std::vector<std::wstring> withoutRemovable;
  std::vector<std::wstring> withRemovable;
  for (const auto& c : cases) {
    if (c.withoutRemovable) withoutRemovable.emplace_back(c.root);
    if (c.withRemovable) withRemovable.emplace_back(c.root);
  }
  // Whole lists are compared, so a missing, extra, doubled or misplaced drive fails. Six roots are
  // expected without removable drives; the stick and the USB disk make it eight.
  EXPECT_EQ(ListDrives(false, volumes), withoutRemovable);
  EXPECT_EQ(ListDrives(true, volumes), withRemovable);
}

TEST(Drives, BtrfsRemovableMediaAreJudgedByTheSourceDevice) {
  FakeVolumes volumes;
  // The mount line still says 0:40, for which the fake has no facts. /games can leave the first
  // list only if its source was followed to 8:5.
  volumes.devices[{8, 5}] = {true, true, true};
  auto fixedOnly = ListDrives(false, volumes);
  EXPECT_EQ(std::count(fixedOnly.begin(), fixedOnly.end(), L"/games"), 0);
  auto all = ListDrives(true, volumes);
  EXPECT_EQ(std::count(all.begin(), all.end(), L"/games"), 1);
}

TEST(Drives, OverlayCountsOnlyAsTheRootOfAContainer) {
  FakeVolumes volumes;
  // Replaces the whole table. Both / and /work are overlays here, so the type alone cannot decide;
  // the mount point does.
  volumes.mountInfo =
      "500 400 0:90 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
      "501 500 0:91 / /proc rw - proc proc rw\n"
      "502 500 0:92 / /work rw - overlay overlay rw\n";
  EXPECT_EQ(ListDrives(false, volumes), std::vector<std::wstring>{L"/"});
}

TEST(Drives, QuestionsAboutOneRoot) {
  FakeVolumes volumes;
  // The name has three outcomes: a label, empty text for a ready mount without one, and nullopt
  // where the root is not ready or not a mount point. Whether a device was found is a separate
  // matter: the card is not ready, yet its device is known.
  struct Case {
    const wchar_t* root;
    bool isUsb;
    bool found;
    std::optional<std::wstring> name;
  };
  const Case cases[] = {
      {L"/", false, true, L"Syst\u00e8me"},
      {L"/media/ann/STICK", true, true, L""},
      {L"/media/ann/STICK/", true, true, L""},
      {L"/media/ann/Backup Disk", true, true, L""},
      {L"/games", false, true, L""},         // device found through its source
      {L"/tank", false, false, L""},         // a pool has no block device
      {L"/media/card", false, true, std::nullopt},  // not ready
      {L"/nowhere", false, false, std::nullopt},    // not a mount point
      {L"", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto usb = IsUsbAttached(c.root, volumes);
    EXPECT_EQ(usb.isUsb, c.isUsb) << c.root;
    EXPECT_EQ(usb.found, c.found) << c.root;
    EXPECT_EQ(GetVolumeName(c.root, volumes), c.name) << c.root;
  }
  EXPECT_TRUE(IsDriveReady(L"/", volumes));
  // The fake's set holds the path without a slash. Were the slash passed on to it, the card would
  // not be in the set and would count as ready.
  EXPECT_FALSE(IsDriveReady(L"/media/card/", volumes));
  EXPECT_FALSE(KeptoraNative::IsFloppyA(L"a:\\"));
}

TEST(MountInfo, ParsesFieldsOptionalTagsAndEscapes) {
  // Five lines give three entries. The second line is not in the format and the fourth stops after
  // the hyphen, without type and source; both are dropped and the rest keep their order. The tags
  // before the hyphen vary from two to none, so the fields after it have no fixed position. The
  // last line ends without a newline and still counts.
  auto mounts = Platform::ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt/a\\040b\\011c\\134d rw,noatime master:1 shared:2 - ext3 /dev/my\\040disk rw\n"
      "not a mount line\n"
      "37 35 0:12 / /x rw - tmpfs  rw\n"
      "38 35 1:2 / /y rw - \n"
      "39 35 259:65536 / /z rw - fuse.sshfs a@b: rw");
  ASSERT_EQ(mounts.size(), 3u);
  // The escapes are octal character codes: 040 is a space, 011 a tab and 134 a backslash.
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/a b\tc\\d");
  EXPECT_EQ(mounts[0].root, "/mnt1");
  EXPECT_EQ(mounts[0].fsType, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/my disk");
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[1].mountPoint, "/x");
  EXPECT_EQ(mounts[1].source, "");  // an empty source keeps its place
  EXPECT_EQ(mounts[2].fsType, "fuse.sshfs");
  EXPECT_EQ(mounts[2].major, 259u);
  // 65536 is one more than 16 bits can hold, so a minor number kept in a narrower type would come
  // out as 0.
  EXPECT_EQ(mounts[2].minor, 65536u);
}

TEST(MountInfo, NetworkFileSystemsAreRemote) {
  // Fills in just the type and the source, the two fields in which the FUSE cases differ.
  auto fuse = [](std::string type, std::string source = "x") {
    Platform::MountEntry mount;
    mount.fsType = std::move(type);
    mount.source = std::move(source);
    return mount;
  };
  const auto sshfs = fuse("fuse.sshfs");
  const auto rclone = fuse("fuse.rclone");
  const auto legacySshfs = fuse("fuse", "sshfs#ann@host:");
  const auto webFolder = fuse("fuse", "https://dav.example.org/files");
  const auto ntfs = fuse("fuseblk", "/dev/sdb1");
  const auto encrypted = fuse("fuse.gocryptfs");
  // FUSE file systems share this one magic number, whether they reach over a network or not, so
  // the mount's type and source have to settle the kind.
  constexpr int64_t kFuse = 0x65735546;
  struct Case {
    const char* what;
    int64_t magic;
    const Platform::MountEntry* mount;
    VolumeKind kind;
  };
  // Outside FUSE the magic number suffices and no mount is given. The sign-extended row is the
  // cifs value widened from a negative 32-bit word, 0xFFFFFFFFFF534D42, and must be judged like
  // the plain one. Under FUSE, fuse.sshfs and fuse.rclone are known by type, while a bare "fuse"
  // needs its source: a leading "sshfs#" or a web address. With no mount to look at, the answer is
  // Unknown rather than a guess.
  const Case cases[] = {
      {"ext4", 0xEF53, nullptr, VolumeKind::Local},
      {"tmpfs", 0x01021994, nullptr, VolumeKind::Local},
      {"nfs", 0x6969, nullptr, VolumeKind::Remote},
      {"cifs", 0xFF534D42, nullptr, VolumeKind::Remote},
      {"cifs, sign-extended word", static_cast<int32_t>(0xFF534D42), nullptr, VolumeKind::Remote},
      {"smb3", 0xFE534D42, nullptr, VolumeKind::Remote},
      {"9p", 0x01021997, nullptr, VolumeKind::Remote},
      {"ceph", 0x00C36400, nullptr, VolumeKind::Remote},
      {"sshfs", kFuse, &sshfs, VolumeKind::Remote},
      {"rclone", kFuse, &rclone, VolumeKind::Remote},
      {"old-style sshfs", kFuse, &legacySshfs, VolumeKind::Remote},
      {"web folder", kFuse, &webFolder, VolumeKind::Remote},
      {"ntfs-3g", kFuse, &ntfs, VolumeKind::Local},
      {"local FUSE", kFuse, &encrypted, VolumeKind::Local},
      {"FUSE without its mount", kFuse, nullptr, VolumeKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::ClassifyFileSystem(c.magic, c.mount), c.kind) << c.what;
}

// The machine the tests run on.

TEST(DrivesOnThisMachine, TheRootIsADriveAndPseudoFileSystemsAreNot) {
  auto& volumes = Platform::Volumes::Default();
  const auto mounts = volumes.ListMounts();
  ASSERT_FALSE(mounts.empty());
  std::map<std::string, std::string> typeAt;  // the last mount at a point is the visible one
  for (const auto& mount : mounts) typeAt[mount.mountPoint] = mount.fsType;
  // Comes before the lookup below, since operator[] would add a missing key instead of failing.
  ASSERT_EQ(typeAt.count("/proc"), 1u);
  EXPECT_EQ(typeAt["/proc"], "proc");

  const auto drives = ListDrives(false);
  EXPECT_EQ(std::count(drives.begin(), drives.end(), L"/"), 1);
  const std::set<std::string> pseudo = {"proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2",
                                        "mqueue", "securityfs", "debugfs", "tracefs", "squashfs"};
  // Removable drives are included here, so the check covers them as well as the fixed ones.
  for (const auto& root : ListDrives(true)) {
    const auto type = typeAt[Ostrel::Text::WideToUtf8(root)];
    EXPECT_FALSE(pseudo.contains(type)) << Ostrel::Text::WideToUtf8(root) << " is " << type;
  }
  EXPECT_TRUE(IsDriveReady(L"/"));
}

TEST(DrivesOnThisMachine, VolumeQueries) {
  auto& volumes = Platform::Volumes::Default();
  KeptoraTest::TempFolder folder;
  // The temporary folder has to lie on a local file system for this and the next check to hold.
  EXPECT_EQ(volumes.KindOf(folder.path()), VolumeKind::Local);
  EXPECT_EQ(volumes.KindOf(folder.Child("not/there/yet")), VolumeKind::Local) << "judged by its parent";
  // A bare name has no parent folder in its text to fall back to, and Local is expected all the
  // same.
  EXPECT_EQ(volumes.KindOf("relative-name-that-does-not-exist"), VolumeKind::Local);
  EXPECT_TRUE(volumes.IsReady(folder.path()));
  EXPECT_FALSE(volumes.IsReady(folder.Child("missing")));
  // The largest major and minor numbers that Linux can form, 12 and 20 bits wide, so a real device
  // with this pair is not to be expected.
  EXPECT_FALSE(volumes.DescribeBlockDevice(4095, 1048575).found);
  EXPECT_FALSE(volumes.BlockDeviceOf(folder.path()).has_value()) << "a folder is no device";
  Platform::MountEntry noDevice;
  noDevice.source = "/dev/no-such-device";
  EXPECT_EQ(volumes.VolumeLabel(noDevice), std::nullopt);
}

TEST(FileIdentity, ReadsAFileThatIsStillOpenForWriting) {
  KeptoraTest::TempFolder folder;
  auto& fileSystem = Platform::FileSystem::Default();
  std::unique_ptr<Platform::File> writer;
  ASSERT_TRUE(fileSystem.CreateTruncate(folder.Child("busy.log"), Platform::Access::Write, &writer).ok());
  size_t written = 0;
  ASSERT_TRUE(writer->Write("hello, world", 12, &written).ok());
  // Taken through the writer's own handle, which gives a time to compare with the one
  // GetFileIdentity finds by path.
  Platform::FileInfo info;
  ASSERT_TRUE(writer->GetInfo(&info).ok());

  auto identity = GetFileIdentity(folder.WideChild("busy.log"));
  EXPECT_TRUE(identity.ok);
  EXPECT_EQ(identity.size, 12u);
  EXPECT_EQ(identity.lastWriteTime, KeptoraNative::Utility::DateTime::FromTimeSpec(info.lastWrite));
  // Without this, two unset times would also compare equal and pass the line above.
  EXPECT_TRUE(identity.lastWriteTime.IsSet());
  // The writer is closed after the identity has been read; closing it sooner would make this a
  // test of an ordinary closed file.
  EXPECT_TRUE(writer->Close().ok());
}

TEST(FileIdentity, OnlyExistingRegularFilesHaveOne) {
  KeptoraTest::TempFolder folder;
  EXPECT_FALSE(GetFileIdentity(folder.WideChild("missing")).ok);
  EXPECT_FALSE(GetFileIdentity(Ostrel::Text::Utf8ToWide(folder.path())).ok);

  // A FIFO without a writer neither blocks the open nor counts as a file.
  ASSERT_TRUE(KeptoraTest::MakeFifo(folder.Child("pipe")));
  EXPECT_FALSE(GetFileIdentity(folder.WideChild("pipe")).ok);
}

}  // namespace
