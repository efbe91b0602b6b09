#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/FileVersion.h"
#include "platform/FileSystem.h"
#include "platform/Volumes.h"

// The engine's drives: which mounted volumes count as local drives, what
// kind they are, and a file's identity read from an open file. Drive roots
// are mount points ("/", "/home") as wide strings. No state; callable from
// any thread.
namespace KeptoraNative {

// The roots of the local disk volumes, in mount-table order. Fixed volumes
// are always listed; removable ones only with `includeRemovable`, and
// without it volumes attached over USB are left out as well.
std::vector<std::wstring> ListDrives(bool includeRemovable,
                                     Platform::Volumes& volumes = Platform::Volumes::Default());

// Whether the volume at `root` answers.
bool IsDriveReady(const std::wstring& root, Platform::Volumes& volumes = Platform::Volumes::Default());

// The label of the volume mounted at `root`: empty when it has none;
// nullopt when nothing is mounted at `root` or the volume does not answer.
std::optional<std::wstring> GetVolumeName(const std::wstring& root,
                                          Platform::Volumes& volumes = Platform::Volumes::Default());

// Linux has no floppy drive letters: always false.
bool IsFloppyA(const std::wstring& root);

struct UsbAnswer {
  bool isUsb = false;
  bool found = false;  // the volume's device was found; otherwise isUsb means nothing
};

// Whether the volume mounted at `root` lies on a USB-attached device.
UsbAnswer IsUsbAttached(const std::wstring& root, Platform::Volumes& volumes = Platform::Volumes::Default());

struct FileIdentity {
  bool ok = false;  // false when the file could not be opened or examined
  // Why not, when the file is there but may not be read; empty when it is
  // gone or is no regular file.
  std::string unreadable;
  Utility::DateTime lastWriteTime;
  uint64_t size = 0;
  FileVersion version;
};

// Last-write time and size of the regular file at `path`, which this
// process may open for reading. Works while other programs hold the file
// open, for writing too.
FileIdentity GetFileIdentity(const std::wstring& path,
                             Platform::FileSystem& fileSystem = Platform::FileSystem::Default());
// The same for a path in the file system's form.
FileIdentity GetFileIdentity(const std::string& nativePath, Platform::FileSystem& fileSystem);

}  // namespace KeptoraNative
