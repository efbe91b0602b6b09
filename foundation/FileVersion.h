#pragma once

#include <cstdint>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// One version of a file, as the file system shows it: the engine's single
// rule for "the same version of a file". Two looks at a file see the same
// version only when its size, its last-write time to the nanosecond, its
// change time, its device and its inode are all the same. The change time
// moves with every change of the content, also one whose writer put the
// last-write time back (a restored older copy, `cp -p`, `touch -r`), and the
// device and inode tell a file replaced by another under the same name.
struct FileVersion {
  int64_t size = 0;
  Platform::TimeSpec lastWrite;
  Platform::TimeSpec changeTime;
  uint64_t device = 0;
  uint64_t inode = 0;

  static FileVersion Of(const Platform::FileInfo& info);

  bool operator==(const FileVersion& other) const;

  // The version in eight bytes, for records kept per file: never 0, which
  // records use for "not known".
  uint64_t Stamp() const;
};

}  // namespace KeptoraNative
