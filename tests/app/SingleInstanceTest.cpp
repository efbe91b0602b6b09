#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "foundation/TextConversion.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// This process is 500 to the check.
class FakeProcess : public Platform::PosixSystemEnvironment {
 public:
  int64_t ProcessId() const override { return 500; }
};

const std::string kAnother = "Another instance is already running, closing...\n";

// Whatever number a pid file holds, only a running engine's lock keeps
// another from starting.
TEST(SingleInstance, OnlyALiveLockBlocksAStart) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no pid file
  };
  const Case cases[] = {
      {"no pid file", nullptr},
      {"stale pid", "4242\n"},
      {"pid of a live process (init)", "1\n"},
      {"own pid left behind", "500\n"},
      {"a pid that wraps around", "4294967297\n"},
      {"garbage longer than a pid", "not a pid at all, and long\n"},
  };
  for (const auto& c : cases) {
    KeptoraTest::TempFolder dir;
    if (c.content != nullptr) dir.WriteFile("keptora.pid", c.content);
    FakeProcess process;
    std::ostringstream out;
    PidFileLock lock(dir.WideChild("keptora.pid"), Platform::FileSystem::Default());
    EXPECT_TRUE(CheckSingleInstance(lock, process, out)) << c.what;
    EXPECT_EQ(dir.ReadFile("keptora.pid"), "500\n") << c.what;
    EXPECT_EQ(out.str(), "") << c.what;

    PidFileLock second(dir.WideChild("keptora.pid"), Platform::FileSystem::Default());
    std::ostringstream secondOut;
    EXPECT_FALSE(CheckSingleInstance(second, process, secondOut)) << c.what;
    EXPECT_EQ(secondOut.str(), kAnother) << c.what;
    EXPECT_EQ(dir.ReadFile("keptora.pid"), "500\n") << c.what << ": the running engine's file is left alone";
  }
}

TEST(SingleInstance, TheLockEndsWithItsHolderAndFollowsARemovedFile) {
  KeptoraTest::TempFolder dir;
  FakeProcess process;
  std::ostringstream out;
  {
    PidFileLock first(dir.WideChild("keptora.pid"), Platform::FileSystem::Default());
    ASSERT_TRUE(CheckSingleInstance(first, process, out));
    // A second engine opened the file just before the first removed it at
    // its stop: the lock it then takes must be on the new file.
    std::filesystem::remove(dir.Child("keptora.pid"));
    PidFileLock second(dir.WideChild("keptora.pid"), Platform::FileSystem::Default());
    EXPECT_TRUE(CheckSingleInstance(second, process, out));
  }
  PidFileLock third(dir.WideChild("keptora.pid"), Platform::FileSystem::Default());
  EXPECT_TRUE(CheckSingleInstance(third, process, out));
}

TEST(SingleInstance, APidFileThatCannotBeWrittenIsReportedWithItsReason) {
  KeptoraTest::TempFolder dir;
  FakeProcess process;
  const std::wstring path = dir.WideChild("keptora.pid");
  {
    KeptoraTest::FaultInjectingFileSystem fs;
    fs.openFails = true;
    std::ostringstream out;
    PidFileLock lock(path, fs);
    EXPECT_FALSE(CheckSingleInstance(lock, process, out));
    // No other engine was seen, and none is claimed.
    EXPECT_EQ(out.str(), "Error writing to pid file in " + Ostrel::Text::WideToUtf8(path) + "\nopen '" +
                             Ostrel::Text::WideToUtf8(path) + "': injected\nThe engine does not start.\n");
  }
  // A link planted in its place is refused, and its target left alone.
  dir.WriteFile("victim", "precious");
  std::filesystem::create_symlink(dir.Child("victim"), dir.Child("keptora.pid"));
  std::ostringstream out;
  PidFileLock lock(path, Platform::FileSystem::Default());
  EXPECT_FALSE(CheckSingleInstance(lock, process, out));
  EXPECT_NE(out.str().find("symbolic link"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Another instance"), std::string::npos) << out.str();
  EXPECT_EQ(dir.ReadFile("victim"), "precious");
}

}  // namespace
