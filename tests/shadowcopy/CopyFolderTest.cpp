// The engine's folder for copies of busy files at start: made owner-only,
// and cleared of what copies of a killed run left, by name and never
// through a link.
#include "service/shadowcopy/CopyFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/shadowcopy/ShadowCopyFixture.h"

namespace {

using KeptoraTest::ReadWhole;

class CopyFolder : public KeptoraTest::ShadowCopyFixture {
 protected:
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CopyFolder, IsMadeOwnerOnlyUnderAnyUmask) {
  const std::string folder = copies_.Child("cache");
  {
    KeptoraTest::ScopedUmask everythingAllowed(0);
    KeptoraNative::PrepareCopyFolder(Platform::FileSystem::Default(), folder, log_);
  }
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(CopyFolder, LosesOnlyWhatCopiesLeftAndFollowsNoLink) {
  files_.WriteFile("victim.txt", "the user's");
  const std::string victim = files_.Child("victim.txt");
  const std::string folder = copies_.path();
  copies_.WriteFile("tmpAb12Cd", "a copy");
  std::filesystem::create_directories(copies_.Child("fldXy34Zw"));
  copies_.WriteFile("fldXy34Zw/report.doc", "a copy");
  std::filesystem::create_symlink(victim, copies_.Child("fldXy34Zw/linked.doc"));
  std::filesystem::create_symlink(victim, copies_.Child("tmpLink00"));
  std::filesystem::create_symlink(files_.path(), copies_.Child("fldLink00"));
  // Names no copy has: too short, another character, another prefix, a
  // folder where a copy is a file.
  for (const char* name : {"notes.txt", "tmp12345", "tmp-abcde", "keptora-save-abc123"}) copies_.WriteFile(name, "kept");
  std::filesystem::create_directories(copies_.Child("tmpFolder"));

  KeptoraNative::PrepareCopyFolder(Platform::FileSystem::Default(), folder, log_);

  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"keptora-save-abc123", "notes.txt", "tmp-abcde", "tmp12345", "tmpFolder"}));
  EXPECT_EQ(ReadWhole(victim), "the user's");
  EXPECT_EQ(Names(files_.path()), std::vector<std::string>{"victim.txt"});
}

}  // namespace
