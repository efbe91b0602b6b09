/*
 * Checks that settings written by Save come back through Load, from the current layout, from a
 * version-1 archive and from damaged files. The data always passes through files in a temporary
 * folder, and the loading object is often given a value beforehand to show what Load leaves alone.
 * The version-1 text serves twice: whole, as an old file, and cut after its root element. Damage
 * has two outcomes: Load throws when nothing usable is left, and returns a report when the last
 * good copy took over.
 */
#include "config/RuntimeConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/TextConversion.h"
#include "tests/support/ExceptionText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextHelpers.h"

namespace {

using KeptoraNative::RuntimeConfiguration;
using KeptoraTest::WriteSettingsText;

// Two folders and a user name, with no StatusRunning element. The count of 2 has to agree with the
// item elements, so change both together.
const char kVersion1[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    "<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
    "<RuntimeConfiguration class_id=\"0\" tracking_level=\"0\" version=\"1\">\n"
    "\t<FoldersToBackup class_id=\"1\" tracking_level=\"0\" version=\"0\">\n"
    "\t\t<count>2</count>\n\t\t<item_version>0</item_version>\n"
    "\t\t<item>/home</item>\n\t\t<item>/srv</item>\n"
    "\t</FoldersToBackup>\n"
    "\t<UserName>ann</UserName>\n"
    "</RuntimeConfiguration>\n"
    "</boost_serialization>\n";

TEST(RuntimeConfiguration, RoundTripsAndAVersion1FileKeepsTheRunningState) {
  KeptoraTest::TempFolder dir;
  std::wstring path = dir.WideChild("runtimeConf.cppma");
  RuntimeConfiguration saved;
  saved.FoldersToBackup = {L"/a", L"/b"};
  saved.UserName = L"ann";
  saved.StatusRunning = 1;
  saved.Save(path);
  // Compared for equality, so an extra group or other bit fails as much as a missing owner bit.
  EXPECT_EQ(std::filesystem::status(dir.Child("runtimeConf.cppma")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  RuntimeConfiguration loaded;
  loaded.Load(path);
  EXPECT_EQ(loaded.FoldersToBackup, saved.FoldersToBackup);
  EXPECT_EQ(loaded.UserName, L"ann");
  EXPECT_EQ(loaded.StatusRunning, 1);

  // Replaces the file saved above at the same path. The folders expected next, /home and /srv,
  // differ from the saved /a and /b, so they can only come from this text.
  WriteSettingsText(dir.Child("runtimeConf.cppma"), kVersion1);
  RuntimeConfiguration fromOld;
  fromOld.StatusRunning = 1;
  fromOld.Load(path);
  EXPECT_EQ(fromOld.FoldersToBackup, (std::vector<std::wstring>{L"/home", L"/srv"}));
  EXPECT_EQ(fromOld.StatusRunning, 1) << "a version-1 file has no running state";
  fromOld.Save(path);
  RuntimeConfiguration again;
  again.Load(path);
  EXPECT_EQ(again.StatusRunning, 1) << "the next save writes version 2 with the current value";
}

TEST(RuntimeConfiguration, LoadFailures) {
  KeptoraTest::TempFolder dir;
  RuntimeConfiguration runtime;
  // A value for the failing loads to leave alone: an error must neither clear nor half fill the
  // object.
  runtime.UserName = L"kept";
  EXPECT_THROW(runtime.Load(dir.WideChild("absent")), Ostrel::FileNotFoundException);
  // Nothing was saved in this folder, so there is no last good copy to fall back on and Load has
  // to fail.
  WriteSettingsText(dir.Child("bad"), "<RuntimeConfiguration>");
  std::wstring message = KeptoraTest::MessageOf([&] { runtime.Load(dir.WideChild("bad")); });
  EXPECT_TRUE(message.starts_with(L"Error loading configuration\n" + dir.WideChild("bad") + L": "))
      << Ostrel::Text::WideToUtf8(message);
  EXPECT_EQ(runtime.UserName, L"kept");
  EXPECT_FALSE(std::filesystem::exists(dir.Child("bad"))) << "a damaged file is moved aside, not left to be overwritten";
}

// An archive whose own end is missing or damaged after its root element is
// read for what it holds; reading it never ends the process (the archive
// reader looks for its end when it is destroyed, where it cannot fail).
TEST(RuntimeConfiguration, AnArchiveCutAfterItsRootStillLoads) {
  const std::string text = kVersion1;
  const std::string root = "</RuntimeConfiguration>";
  // find gives the offset where the closing tag begins; adding the tag's length keeps it, so body
  // ends right after the root element.
  const std::string body = text.substr(0, text.find(root) + root.size());
  for (const std::string tail : {"", "\n", "\n</boost_serial", "\n</boost_serialization>\ngarbage", "\ngarbage"}) {
    SCOPED_TRACE(tail);
    // A new folder for each tail, so nothing left by an earlier round can stand in for this file.
    KeptoraTest::TempFolder dir;
    WriteSettingsText(dir.Child("runtimeConf.cppma"), body + tail);
    RuntimeConfiguration runtime;
    runtime.Load(dir.WideChild("runtimeConf.cppma"));
    EXPECT_EQ(runtime.UserName, L"ann");
  }
}

// Every save also writes a last good copy; a damaged file is replaced by it
// at the next load and kept aside under a name of its own.
TEST(RuntimeConfiguration, ADamagedFileFallsBackToItsLastGoodCopy) {
  KeptoraTest::TempFolder dir;
  const std::wstring path = dir.WideChild("runtimeConf.cppma");
  RuntimeConfiguration saved;
  saved.UserName = L"ann";
  saved.Save(path);
  EXPECT_EQ(dir.ReadFile("runtimeConf.cppma.lastgood"), dir.ReadFile("runtimeConf.cppma"));
  // The byte 0xFF occurs in no valid UTF-8 text. The main file alone is overwritten; the copy
  // stays as Save left it.
  dir.WriteFile("runtimeConf.cppma", std::string(100, '\xff'));
  RuntimeConfiguration loaded;
  std::wstring report = loaded.Load(path);
  EXPECT_EQ(loaded.UserName, L"ann");
  EXPECT_NE(report.find(L"Loaded the last good copy " + path + L".lastgood"), std::wstring::npos)
      << Ostrel::Text::WideToUtf8(report);
  // The copy is loaded by its own path, which shows that serving as the fallback neither moved nor
  // changed it.
  EXPECT_EQ(loaded.Load(path + L".lastgood"), L"") << "a clean load reports nothing";
}

}  // namespace
