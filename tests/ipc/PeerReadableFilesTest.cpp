// A settings file named by a peer is read only when the peer could read it.
#include "ipc/PeerReadableFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

namespace {

using KeptoraNative::Ipc::PeerReadableFiles;

// Checks the rule as a function of numbers alone, without a file on disk. The rows show that the
// owner must be the peer or root, unless the peer is root; that the mode must let the peer read;
// and that a file others may write is refused in any case.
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
  // In octal, 0200 lacks the owner's read bit 0400, and 0640 gives others nothing; Readable is
  // told no file group, so the group bit cannot help. 0666 and 0646 both contain 0002, write for
  // others, which outweighs the read bits and even a root peer.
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
  // Set explicitly so that the umask of the test run has no say. With 0644 the mode lets everyone
  // read, so a refusal of the stranger can come only from ownership.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  // The file was just created by this process, so this id is the owner the check will find on it.
  const uint32_t me = Platform::ProcessUserId();
  // Builds a new PeerReadableFiles for each call, so no peer's answer depends on an earlier one.
  // It also checks that a file is handed back exactly when the status is ok; the file is released
  // on return.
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
  // The mode 0644 would let the owner write. The refusal comes from the kind of access asked for:
  // this path opens for reading only.
  EXPECT_EQ(open(owner, Platform::Access::Write), Platform::ErrorKind::AccessDenied);
  // When the tests run as root the file is root's own, and 0644 lets any peer read it, so the
  // stranger would rightly be let in.
  if (me != 0) {
    EXPECT_EQ(open(stranger, Platform::Access::Read), Platform::ErrorKind::AccessDenied);
  }
  // Same file, same owner: only the write bit for others is new, and it turns the earlier success
  // into a refusal.
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  EXPECT_EQ(open(owner, Platform::Access::Read), Platform::ErrorKind::AccessDenied);
}

// A file the engine is asked to send goes only if the user who asked could
// read it himself: its own bits, its group's or anyone's, and every folder
// on the way searchable, links resolved first.
TEST(PeerReadableFiles, AFileToSendGoesByWhatTheAskerCouldRead) {
  if (Platform::ProcessUserId() != 0) GTEST_SKIP() << "needs root to give files to other users";
  KeptoraTest::TempFolder dir;
  // The temporary folder is on the way to each file below. If others could not search it, the rows
  // for ordinary users that expect a file to be sent would fail whatever the file's own mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::create_directories(dir.Child("private"));
  std::filesystem::create_directories(dir.Child("public"));
  std::filesystem::permissions(dir.Child("private"), std::filesystem::perms(0700));
  std::filesystem::permissions(dir.Child("public"), std::filesystem::perms(0755));
  // The owner and group are given after the file is written and its mode set. A failed chown is
  // reported here, since the rows below would otherwise be judged against the wrong owner.
  auto file = [&dir](const std::string& name, int mode, uint32_t owner, uint32_t group) {
    dir.WriteFile(name, "x");
    std::filesystem::permissions(dir.Child(name), std::filesystem::perms(mode));
    EXPECT_EQ(::chown(dir.Child(name).c_str(), owner, group), 0);
  };
  // The two open.txt files have the same mode and owner, so only the folder can make their answers
  // differ.
  file("private/open.txt", 0644, 0, 0);
  file("public/open.txt", 0644, 0, 0);
  file("public/own.txt", 0600, 65534, 65534);
  file("public/group.txt", 0640, 0, 4242);
  // The link lies in the searchable folder but leads into the private one. Judged by the place of
  // the link it would pass; judged by its target it must not.
  std::filesystem::create_symlink(dir.Child("private/open.txt"), dir.Child("public/link"));
  const Platform::PeerCredentials nobody{65534, 65534, 1};
  // The same user as `nobody`, but with the file's group as the process's own, so membership shows
  // without help from the group lookup.
  const Platform::PeerCredentials inGroupByProcess{65534, 4242, 1};
  const Platform::PeerCredentials root{0, 0, 1};
  bool member = false;
  // Takes the place of the group database. It reads `member` by reference, so the value set for a
  // row counts in that row's call, and it answers for group 4242 alone.
  auto inGroup = [&member](uint32_t, uint32_t gid) { return member && gid == 4242; };
  struct Case {
    const char* what;
    std::string path;
    Platform::PeerCredentials peer;
    bool memberByDatabase;
    bool sent;
  };
  // public/group.txt is 0640, owned by 0:4242. For `nobody` neither the user nor the group 65534
  // matches, and others have no bits, so it is refused; once the lookup says yes, the group's read
  // bit 0040 lets it go. Root passes the private folder, yet is still refused a folder in place of
  // a file.
  const Case cases[] = {
      {"anyone's file in an open folder", "public/open.txt", nobody, false, true},
      {"anyone's file in a private folder", "private/open.txt", nobody, false, false},
      {"a link to it", "public/link", nobody, false, false},
      {"the asker's own file", "public/own.txt", nobody, false, true},
      {"a group's file, to a stranger", "public/group.txt", nobody, false, false},
      {"to a member by the process's group", "public/group.txt", inGroupByProcess, false, true},
      {"to a member by the group database", "public/group.txt", nobody, true, true},
      {"a file that is not there", "public/missing.txt", nobody, false, false},
      {"anything to root", "private/open.txt", root, false, true},
      {"a folder is no file", "public", root, false, false},
  };
  for (const Case& c : cases) {
    // Must be set before the call, as the lookup consults it during PeerCouldRead.
    member = c.memberByDatabase;
    EXPECT_EQ(PeerReadableFiles::PeerCouldRead(Platform::FileSystem::Default(), dir.Child(c.path), c.peer, inGroup),
              c.sent)
        << c.what;
  }
}

}  // namespace
