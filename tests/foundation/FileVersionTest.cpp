// The one rule for "the same version of a file": every field counts, and the
// stamp records keep tells what the full comparison tells.
#include "foundation/FileVersion.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using KeptoraNative::FileVersion;

TEST(FileVersion, AnyDifferenceIsAnotherVersion) {
  Platform::FileInfo base;
  base.size = 4096;
  base.lastWrite = {1'700'000'000, 500};
  base.changeTime = {1'700'000'100, 7};
  base.device = 2049;
  base.inode = 131'072;
  base.ownerId = 1000;
  const FileVersion version = FileVersion::Of(base);

  struct Case {
    const char* what;
    std::function<void(Platform::FileInfo&)> change;
  };
  const Case cases[] = {
      {"size", [](Platform::FileInfo& i) { i.size += 1; }},
      {"last-write time by a nanosecond", [](Platform::FileInfo& i) { i.lastWrite.nanoseconds += 1; }},
      {"last-write time by a second", [](Platform::FileInfo& i) { i.lastWrite.seconds += 1; }},
      {"change time alone (a rewrite with its time put back)", [](Platform::FileInfo& i) { i.changeTime.seconds += 1; }},
      {"device", [](Platform::FileInfo& i) { i.device += 1; }},
      {"inode (another file under the name)", [](Platform::FileInfo& i) { i.inode += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Platform::FileInfo changed = base;
    c.change(changed);
    EXPECT_FALSE(FileVersion::Of(changed) == version);
    EXPECT_NE(FileVersion::Of(changed).Stamp(), version.Stamp());
  }

  Platform::FileInfo same = base;
  same.ownerId = 0;  // who owns it is no part of the content's version
  EXPECT_TRUE(FileVersion::Of(same) == version);
  EXPECT_EQ(FileVersion::Of(same).Stamp(), version.Stamp());
  EXPECT_NE(version.Stamp(), 0u) << "0 stands for an unknown version";
}

}  // namespace
