#include "crawler/FolderLookahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// Each folder's regular files by name, with the size each was looked up
// with, taken the way the crawler takes them.
std::map<std::string, uint64_t> Take(FolderLookahead& lookahead, const FolderLookahead::Listing& listing) {
  std::map<std::string, uint64_t> sizes;
  size_t index = 0;
  for (const Platform::DirEntry& entry : listing.entries) {
    if (entry.kind != Platform::EntryKind::Regular) continue;
    const FileIdentity& identity = lookahead.At(index++);
    EXPECT_TRUE(identity.ok) << entry.name;
    sizes[entry.name] = identity.size;
  }
  return sizes;
}

// A folder handed ahead is read once, on the thread, and its listing and
// files are those of the folder; a folder other than the one expected is
// read where it is asked for, and the expected one is dropped unread or
// read in vain, never handed out for another.
TEST(FolderLookahead, HandsOutTheExpectedFolderAndDropsAWrongGuess) {
  KeptoraTest::TempFolder dir;
  std::filesystem::create_directories(dir.Child("a/b"));
  std::filesystem::create_directories(dir.Child("c"));
  for (int i = 0; i < 200; ++i) dir.WriteFile("a/f" + std::to_string(i), std::string(i % 7, 'x'));
  dir.WriteFile("a/b/one", "1");
  dir.WriteFile("a/b/three", "333");
  dir.WriteFile("c/two", "22");

  FolderLookahead lookahead(Platform::FileSystem::Default(), PathRules::Native());
  const FolderLookahead::Listing& a = lookahead.Begin(dir.Child("a"));
  ASSERT_TRUE(a.status.ok());
  lookahead.Expect(dir.Child("a/b"));
  const auto aSizes = Take(lookahead, a);
  ASSERT_EQ(aSizes.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(aSizes.at("f" + std::to_string(i)), static_cast<uint64_t>(i % 7));
  lookahead.End();

  const FolderLookahead::Listing& b = lookahead.Begin(dir.Child("a/b"));
  EXPECT_EQ(Take(lookahead, b), (std::map<std::string, uint64_t>{{"one", 1}, {"three", 3}}));
  lookahead.End();
  EXPECT_EQ(lookahead.ListedHere(), 1u);
  EXPECT_EQ(lookahead.ListedAhead(), 1u);

  lookahead.Expect(dir.Child("a/b"));
  const FolderLookahead::Listing& c = lookahead.Begin(dir.Child("c"));
  EXPECT_EQ(Take(lookahead, c), (std::map<std::string, uint64_t>{{"two", 2}}));
  lookahead.End();
  EXPECT_EQ(lookahead.ListedHere(), 2u);

  const FolderLookahead::Listing& gone = lookahead.Begin(dir.Child("missing"));
  EXPECT_EQ(gone.status.kind(), Platform::ErrorKind::NotFound);
  EXPECT_TRUE(gone.entries.empty());
  lookahead.End();
}

// Ended with files not taken, and destroyed with a folder handed ahead: no
// look-up outlives its batch, nothing waits for ever.
TEST(FolderLookahead, EndsEarlyAndStopsWithWorkHandedAhead) {
  KeptoraTest::TempFolder dir;
  std::filesystem::create_directories(dir.Child("big"));
  for (int i = 0; i < 2000; ++i) dir.WriteFile("big/f" + std::to_string(i), "x");
  for (int round = 0; round < 20; ++round) {
    FolderLookahead lookahead(Platform::FileSystem::Default(), PathRules::Native());
    const FolderLookahead::Listing& big = lookahead.Begin(dir.Child("big"));
    ASSERT_EQ(big.entries.size(), 2000u);
    lookahead.Expect(dir.Child("big"));
    EXPECT_TRUE(lookahead.At(static_cast<size_t>(round)).ok);
    lookahead.End();
    if (round % 2 == 0) {
      const FolderLookahead::Listing& again = lookahead.Begin(dir.Child("big"));
      EXPECT_EQ(again.entries.size(), 2000u);
      EXPECT_TRUE(lookahead.At(1999).ok);
    }
  }
}

}  // namespace
