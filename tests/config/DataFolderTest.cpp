/*
 * Checks where the engine keeps its data and how it records that place for others to find. The
 * first test ranks the sources of the data folder, and the others use a registry kept in a
 * temporary folder to store text under backslash-separated paths. The last one joins the two: the
 * pid file's path comes from the current data folder or from the recorded one.
 */
#include "config/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "foundation/TextConversion.h"
#include "tests/support/ScopedDataFolder.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;
using Ostrel::Text::Utf8ToWide;

// The map is captured by value, so the lookup still works after the caller's map is gone. A name
// not in it reads as unset.
Platform::PosixSystemEnvironment Environment(std::map<std::string, std::string> variables) {
  return Platform::PosixSystemEnvironment([variables](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

// Goes from the weakest source to the strongest and leaves the weaker ones set, so each step
// proves precedence and not mere use.
TEST(DataFolder, OverrideThenKeptoraHomeThenApplicationData) {
  KeptoraTest::TempFolder dir;
  auto& fs = Platform::FileSystem::Default();
  StartupOptions options;

  auto appDataOnly = Environment({{"HOME", dir.Child("home")}});
  EXPECT_EQ(GetDataFolder(options, appDataOnly, fs), Utf8ToWide(dir.Child("home/.local/share/Online Backup")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Child("home/.local/share/Online Backup")))
      << "created with the application-data folder it lives in";

  auto withHome = Environment({{"HOME", dir.Child("home")}, {"KEPTORAHOME", dir.Child("kh")}});
  EXPECT_EQ(GetDataFolder(options, withHome, fs), Utf8ToWide(dir.Child("kh")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Child("kh")));

  options.dataFolderOverride = Utf8ToWide(dir.Child("override"));
  EXPECT_EQ(GetDataFolder(options, withHome, fs), options.dataFolderOverride);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Child("override")));

  options.dataFolderOverride = Utf8ToWide(dir.Child("deep/er"));
  GetDataFolder(options, withHome, fs);
  EXPECT_FALSE(std::filesystem::exists(dir.Child("deep"))) << "only one level is created";
}

TEST(Registry, ValuesArePathsEndingInAValueName) {
  KeptoraTest::TempFolder dir;
  Platform::FileRegistry registry(dir.Child("etc"));
  // Starts as true, so the first read has to clear it.
  bool ok = true;
  EXPECT_EQ(ReadRegistryString(kServiceHomeRegistryPath, &ok, registry), L"");
  EXPECT_FALSE(ok) << "missing value";

  EXPECT_TRUE(WriteRegistryString(kServiceHomeRegistryPath, L"/var/lib/keptora", registry));
  EXPECT_EQ(ReadRegistryString(L"software\\keptorahq\\ServiceHomeFolderPath", &ok, registry), L"/var/lib/keptora");
  EXPECT_TRUE(ok) << "keys compare without case";
  EXPECT_TRUE(WriteRegistryString(kServiceHomeRegistryPath, L"/srv/line\nbreak\\x", registry));
  EXPECT_EQ(ReadRegistryString(kServiceHomeRegistryPath, &ok, registry), L"/srv/line\nbreak\\x");

  // The part after the last backslash is the value's name. The first path has no key before it,
  // the second an empty name.
  for (const wchar_t* bad : {L"NoBackslash", L"Software\\KeptoraHQ\\"}) {
    EXPECT_FALSE(WriteRegistryString(bad, L"x", registry)) << bad;
    ReadRegistryString(bad, &ok, registry);
    EXPECT_FALSE(ok) << bad;
  }
  // At two bytes a character, 1040 characters fill 2080 bytes and leave no room for a terminator.
  // Writing still succeeds; reading reports the failure.
  EXPECT_TRUE(WriteRegistryString(L"Software\\Big", std::wstring(1040, L'x'), registry));
  ReadRegistryString(L"Software\\Big", &ok, registry);
  EXPECT_FALSE(ok) << "longer than the 2080-byte read buffer";
}

TEST(Registry, PidFilePathFromTheServiceHomeValue) {
  KeptoraTest::TempFolder dir;
  Platform::FileRegistry registry(dir.Child("etc"));
  KeptoraTest::ScopedDataFolder dataFolder(Utf8ToWide(dir.Child("data")));
  std::wstring expected = Utf8ToWide(dir.Child("data/keptora.pid"));
  EXPECT_EQ(GetPidFilePath(false, false, registry), expected);
  EXPECT_EQ(GetPidFilePath(true, false, registry), L"/keptora.pid") << "nothing recorded: an empty folder";
  // With both flags set the call also records the current folder, which the last check relies on.
  EXPECT_EQ(GetPidFilePath(true, true, registry), expected);
  // Moving the data folder makes the two sources differ, so the old path can come from nowhere but
  // the registry.
  dataFolder.MoveTo(Utf8ToWide(dir.Child("elsewhere")));
  EXPECT_EQ(GetPidFilePath(true, false, registry), expected) << "read back from the registry";
}

}  // namespace
