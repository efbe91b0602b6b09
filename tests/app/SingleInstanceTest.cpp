#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "foundation/TextConversion.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// A process table: this process is 500; `alive` lists the others.
class FakeProcesses : public Platform::PosixSystemEnvironment {
 public:
  explicit FakeProcesses(std::set<int64_t> alive) : alive_(std::move(alive)) {}
  int64_t ProcessId() const override { return 500; }
  bool IsProcessAlive(int64_t pid) const override { return pid == 500 || alive_.count(pid) > 0; }

 private:
  std::set<int64_t> alive_;
};

TEST(SingleInstance, DecidesFromThePidFile) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: no pid file
    std::set<int64_t> alive;
    bool goesOn;
    std::string fileAfter;
    std::string printed;
  };
  const std::string another = "Another instance is already running, closing...\n";
  const Case cases[] = {
      {"no pid file", nullptr, {}, true, "500\n", ""},
      {"stale pid", "4242\n", {}, true, "500\n", ""},
      {"own pid left behind", "500\n", {}, true, "500\n", ""},
      {"another engine", "4242\n", {4242}, false, "4242\n", another},
      {"garbage", "not a pid", {}, true, "500\n", ""},
      {"leading blanks and sign", "  +4242", {4242}, false, "  +4242", another},
  };
  for (const auto& c : cases) {
    KeptoraTest::TempFolder dir;
    if (c.content != nullptr) dir.WriteFile("keptora.pid", c.content);
    FakeProcesses processes(c.alive);
    std::ostringstream out;
    bool goesOn = CheckSingleInstance(dir.WideChild("keptora.pid"), processes, Platform::FileSystem::Default(), out);
    EXPECT_EQ(goesOn, c.goesOn) << c.what;
    EXPECT_EQ(dir.ReadFile("keptora.pid"), c.fileAfter) << c.what;
    EXPECT_EQ(out.str(), c.printed) << c.what;
  }
}

TEST(SingleInstance, AnUnwritablePidFileCountsAsAnotherInstance) {
  KeptoraTest::TempFolder dir;
  KeptoraTest::FaultInjectingFileSystem fs;
  fs.openFails = true;
  FakeProcesses processes({});
  std::ostringstream out;
  std::wstring path = dir.WideChild("keptora.pid");
  EXPECT_FALSE(CheckSingleInstance(path, processes, fs, out));
  EXPECT_EQ(out.str(), "Error writing to pid file in" + Ostrel::Text::WideToUtf8(path) +
                           "\nAnother instance is already running, closing...\n");
}

}  // namespace
