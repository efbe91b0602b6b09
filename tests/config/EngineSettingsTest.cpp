/*
 * Checks the engine's small text file of "Key = value" lines, first as text and then on disk.
 * Parsing either yields settings or throws a message naming the line at fault. Loading adds the
 * file's path to that message, and saving goes through a rename so that a failure leaves the old
 * file in place.
 */
#include "config/EngineSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// Turns a thrown message into a plain string. Text that parses gives "(parsed)", so a wrongly
// accepted line shows up as a mismatch in the table.
std::string ParseFailure(const std::string& text) {
  try {
    EngineSettings::Parse(text);
  } catch (const OstrelException& e) {
    return Ostrel::Text::WideToUtf8(e.Message());
  }
  return "(parsed)";
}

TEST(EngineSettings, TextsParseToTheirSettingsOrNameTheLineAtFault) {
  EXPECT_EQ(EngineSettings::Parse(""), EngineSettings{});
  EXPECT_EQ(EngineSettings::Parse("# a comment\n\n  UploadWorkers=8  \r\n"), EngineSettings{8});
  EXPECT_EQ(EngineSettings::Parse("UploadWorkers = 1\nUploadWorkers = 16"), EngineSettings{16}) << "the last wins";
  EXPECT_EQ(EngineSettings::Parse(EngineSettings{4}.Text()), EngineSettings{4});
  EXPECT_EQ(EngineSettings::Parse(EngineSettings{}.Text()), EngineSettings{});
  // Settings without a stored value still answer with one worker.
  EXPECT_EQ(EngineSettings{}.UploadWorkers(), 1);

  const struct {
    const char* text;
    const char* failure;
  } bad[] = {
      {"UploadWorkers = 0", "line 1: UploadWorkers takes a whole number from 1 to 16, not \"0\""},
      {"\nUploadWorkers = 17", "line 2: UploadWorkers takes a whole number from 1 to 16, not \"17\""},
      {"UploadWorkers = -4", "line 1: UploadWorkers takes a whole number from 1 to 16, not \"-4\""},
      {"UploadWorkers = 4x", "line 1: UploadWorkers takes a whole number from 1 to 16, not \"4x\""},
      {"UploadWorkers = 99999999999999999999", "line 1: UploadWorkers takes a whole number from 1 to 16, not "
                                               "\"99999999999999999999\""},
      {"UploadWorkers =", "line 1: UploadWorkers takes a whole number from 1 to 16, not \"\""},
      {"UploadWorkers 4", "line 1 is no \"Key = value\""},
      {"uploadworkers = 4", "line 1: no setting \"uploadworkers\""},
  };
  for (const auto& c : bad) EXPECT_EQ(ParseFailure(c.text), c.failure) << c.text;
}

TEST(EngineSettings, SavedOwnerOnlyThroughARenameAndLoadedBack) {
  KeptoraTest::TempFolder dir;
  // With an empty mask the system strips no permission bits, so the 0600 found below must come
  // from Save itself.
  KeptoraTest::ScopedUmask open(0);
  Platform::FileSystem& files = Platform::FileSystem::Default();
  const std::string path = dir.Child("engine.conf");
  EXPECT_EQ(EngineSettings::Load(path, files), std::nullopt) << "no file: no settings";

  // A link planted where the file goes is replaced, not written through.
  dir.WriteFile("elsewhere", "theirs");
  ASSERT_EQ(::symlink(dir.Child("elsewhere").c_str(), path.c_str()), 0);
  EngineSettings{12}.Save(path, files);
  EXPECT_EQ(dir.ReadFile("elsewhere"), "theirs");
  struct stat info {};
  // lstat looks at the path itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The mask 07777 also covers the set-id and sticky bits, which must be clear too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(EngineSettings::Load(path, files), EngineSettings{12});

  // A failed save leaves the old file as it was and says where.
  KeptoraTest::FaultInjectingFileSystem failing;
  failing.renameFails = true;
  EXPECT_THROW(EngineSettings{3}.Save(path, failing), OstrelException);
  EXPECT_EQ(EngineSettings::Load(path, files), EngineSettings{12});

  // A damaged or oversized file is refused with its path.
  dir.WriteFile("engine.conf", "UploadWorkers = many\n");
  try {
    EngineSettings::Load(path, files);
    ADD_FAILURE() << "a damaged file loaded";
  } catch (const OstrelException& e) {
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(Ostrel::Text::WideToUtf8(e.Message()).rfind(path + ": line 1: ", 0), 0u);
  }
  // A line of "#" is a valid comment, so nothing but the size, one byte over the limit, can cause
  // the refusal.
  dir.WriteFile("engine.conf", std::string(EngineSettings::kLargestFileBytes + 1, '#'));
  EXPECT_THROW(EngineSettings::Load(path, files), OstrelException);
}

}  // namespace
