// A settings file named by a peer is read only when the peer could read it.
#include "ipc/PeerReadableFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::Ipc::PeerReadableFiles;

TEST(PeerReadableFiles, TheRuleByOwnerAndMode) {
  const Platform::PeerCredentials user{1000, 1000, 1};
  const Platform::PeerCredentials root{0, 0, 1};
  struct Case {
    const char* what;
    Platform::PeerCredentials peer;
    uint32_t owner;
    uint32_t mode;
    bool readable;
  };
  const Case cases[] = {
      {"the peer's own file", user, 1000, 0600, true},
      {"the peer's own file it cannot read", user, 1000, 0200, false},
      {"the peer's file anyone may write", user, 1000, 0666, false},
      {"root's file everyone may read", user, 0, 0644, true},
      {"root's private file", user, 0, 0600, false},
      {"root's group-readable file", user, 0, 0640, false},
      {"another user's readable file", user, 1001, 0644, false},
      {"root's file anyone may write", user, 0, 0646, false},
      {"anything, for root", root, 1001, 0600, true},
      {"but no file anyone may write, even for root", root, 0, 0666, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerReadableFiles::Readable(c.peer, c.owner, c.mode), c.readable) << c.what;
  }
}

// The check is made on the file opened, not on its name.
TEST(PeerReadableFiles, RefusesAFileOfAnotherUserOnTheDisk) {
  KeptoraTest::TempFolder dir;
  dir.WriteFile("settings", "x");
  const std::string path = dir.Child("settings");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  const uint32_t me = Platform::ProcessUserId();
  auto open = [&path](const Platform::PeerCredentials& peer, Platform::Access access) {
    PeerReadableFiles files(Platform::FileSystem::Default(), peer);
    std::unique_ptr<Platform::File> file;
    const Platform::Status status = files.OpenExisting(path, access, &file);
    EXPECT_EQ(status.ok(), file != nullptr);
    return status.kind();
  };
  const Platform::PeerCredentials owner{me, 0, 1};
  const Platform::PeerCredentials stranger{me + 1, 0, 1};
  EXPECT_EQ(open(owner, Platform::Access::Read), Platform::ErrorKind::None);
  EXPECT_EQ(open(owner, Platform::Access::Write), Platform::ErrorKind::AccessDenied);
  if (me != 0) {
    EXPECT_EQ(open(stranger, Platform::Access::Read), Platform::ErrorKind::AccessDenied);
  }
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  EXPECT_EQ(open(owner, Platform::Access::Read), Platform::ErrorKind::AccessDenied);
}

}  // namespace
