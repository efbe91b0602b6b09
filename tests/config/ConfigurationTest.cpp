/*
 * Checks how the settings object starts, saves itself and comes back from its file. The file tests
 * share a fixture that gives them a temporary folder and one set of startup options; a test saves
 * or hand-builds the file there, loads it into an object, and compares fields, raw bytes or error
 * text. A fixed environment stands in for the real one, so that locale and home folder are known.
 * The order of loads matters: loading changes the options it is given, and several tests check
 * what is left of them afterwards. Faulty file systems and broken texts cover the failing paths.
 */
#include "config/Configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/CertificateTrust.h"
#include "config/PasswordCipher.h"
#include "foundation/TextConversion.h"
#include "tests/support/ExceptionText.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextHelpers.h"

namespace {

using KeptoraNative::Configuration;
using KeptoraNative::StartupOptions;
using KeptoraTest::MessageOf;
using KeptoraTest::SettingsText;
using KeptoraTest::TempFolder;
using KeptoraTest::WriteSettingsText;

// A fixed machine: locale "de-DE", application data
// "/home/ann/.local/share".
Platform::PosixSystemEnvironment& Machine() {
  // One static object serves all tests, so the reference stays valid for every Configuration built
  // from it.
  static Platform::PosixSystemEnvironment environment([](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ann";
    // The encoding suffix is dropped and the underscore becomes a hyphen: "de_DE.UTF-8" is
    // expected back as "de-DE" in the defaults test.
    if (name == "LANG") return "de_DE.UTF-8";
    // Every other variable reads as unset, so nothing set on the developer's machine can change a
    // result.
    return std::nullopt;
  });
  return environment;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KEPTORA_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The enciphered form of `password` as archive items.
std::string PasswordItems(const std::wstring& password) {
  // The count is 256 for any password, because Encipher pads its result to that fixed size. Items
  // are signed decimals, so a byte of 0xFF is written as -1.
  std::string items = "\t\t<count>256</count>\n\t\t<item_version>0</item_version>\n";
  for (signed char b : KeptoraNative::PasswordCipher::Default().Encipher(password)) {
    items += "\t\t<item>" + std::to_string(static_cast<int>(b)) + "</item>\n";
  }
  // The last newline goes, so that the text following the placeholder comes directly after the
  // final closing tag.
  items.pop_back();
  return items;
}

// Changes the first match and no later one. A text without a match stays as it is, which lets one
// loop treat fixtures with and without password placeholders alike.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The test framework builds a new object for each test, so folder and options start fresh every
// time. Within one test they persist, and a second load sees what the first one left in the
// options.
class ConfigurationFile : public testing::Test {
 protected:
  // Starts from a new object holding the defaults, so a value that differs from them must come
  // from the file or from options_. The options are passed on as the member itself, not a copy,
  // which makes their consumption visible to the test.
  Configuration Load(const std::string& path) {
    Configuration configuration(Machine());
    configuration.Load(Ostrel::Text::Utf8ToWide(path), options_, Platform::FileSystem::Default());
    return configuration;
  }
  // The wide form of the same path that the tests pass to Load as dir_.Child("prop.cppma"); the
  // two must name one file.
  std::wstring Path() const { return dir_.WideChild("prop.cppma"); }

  TempFolder dir_;
  StartupOptions options_;
};

TEST(Configuration, DefaultsOfAFirstRun) {
  Configuration c(Machine());
  EXPECT_EQ(c.FoldersToBackup, std::vector<std::wstring>{L"/home/ann/.local/share"});
  EXPECT_EQ(c.HttpTimeoutMs, 480000);
  EXPECT_EQ(c.ThrottleManual, 99);
  EXPECT_EQ(c.HotkeyLetter, L"Q");
  EXPECT_TRUE(c.ExcludeRemoteFolders);
  EXPECT_TRUE(c.BackupRemovableDevices);
  EXPECT_TRUE(c.enable2FileSystemWatch);
  EXPECT_TRUE(c.ShowingTipsPane);
  EXPECT_EQ(c.backupMode, 1);
  // The host name differs from machine to machine, so it is compared with a fresh query and not
  // with a literal.
  EXPECT_EQ(c.PC, Ostrel::Text::Utf8ToWide(Machine().HostName()));
  EXPECT_EQ(c.localeName, L"de-DE");
  EXPECT_EQ(c.baseServerDomain, L"localhost:8443");
  EXPECT_EQ(c.appsSubdomain, L"apps");
  EXPECT_EQ(c.wsSubdomain, L"ws");
  EXPECT_EQ(c.davSubdomain, L"dav");
  EXPECT_TRUE(c.UserName.empty() && c.PassWord.empty() && c.caCertPath.empty());
}

// The rows get values unlike the defaults, for example a timeout of 1234 against 480000, so a row
// lost on the way would come back as its default and be noticed.
TEST_F(ConfigurationFile, SavingAndLoadingKeepsEveryRowButTheVersion13Ones) {
  Configuration original(Machine());
  original.HttpTimeoutMs = 1234;
  // Larger than 4,294,967,295, so the value would be cut if it passed through 32 bits anywhere.
  original.FileLimitNew = 5'000'000'000;
  original.BackupRemovableDevices = false;
  original.MainFormLocation = {10, -20};
  original.MainFormSize = {640, 480};
  original.InstalledDevices = {L"usb1", L"usb2"};
  original.MainWindowMaximized = true;
  original.HotkeyLetter = L"K";
  original.HotkeyDoubleModifier = true;
  original.dateOfLastAccountStatusPrompt = KeptoraNative::Utility::DateTime(133'000'000'000'000'000);
  original.ShowingTipsPane = false;
  original.ExtensionsLowered = {{L"mp3", 3}, {L"iso", -1}};
  original.backupStatistics.numFilesSuccess = 42;
  original.backupStatistics.dateBackupStopped = KeptoraNative::Utility::DateTime(7);
  original.ExcludeFolders = {L"/home/ann/.cache"};
  // Each folder strains a different step: "&" and "<" need escaping in XML, the lone byte 0xE9 is
  // not valid UTF-8, and U+1F600 needs a surrogate pair in UTF-16.
  original.FoldersToBackup = {L"/home/ann/Docs & <Notes>", Ostrel::Text::Utf8ToWide("/home/ann/caf\xE9"),
                              L"/home/ann/\U0001F600"};
  original.PassWord = L"pa\u00DF w\u00F6rd";
  original.PC = L"workstation";
  original.UserName = L"ann@example.com";
  original.serverPrefix = L"eu";
  original.ExcludeRemoteFolders = false;
  original.foldersChangedFromCommandline = true;
  original.ProxyUsername = L"proxy";
  original.ProxyPassword = L"proxy secret";
  original.ThrottleManual = 55;
  original.singleBackupFolder = true;
  original.currentSingleFolder = L"/srv";
  original.verboseModeStatus = 2;
  original.caCertPath = L"/etc/ssl/ca.pem";
  original.ExtensionsToBackupOnlyNoDotLowercase = {L"doc", L"pdf"};
  original.closeServiceWhenUICloses = true;
  original.RunAsService = true;
  original.baseServerDomain = L"backup.example.net";
  original.backupMode = 3;
  original.localeName = L"fr-FR";
  original.enable2FileSystemWatch = false;
  // These three are set to values that must not return: the load below has to yield the defaults
  // "apps", "ws" and "dav".
  original.appsSubdomain = L"a2";
  original.wsSubdomain = L"w2";
  original.davSubdomain = L"d2";
  original.Save("Configuration", Path(), Platform::FileSystem::Default());

  Configuration loaded = Load(dir_.Child("prop.cppma"));
  EXPECT_EQ(loaded.FoldersToBackup, original.FoldersToBackup);
  EXPECT_EQ(loaded.PassWord, original.PassWord);
  EXPECT_EQ(loaded.ProxyPassword, original.ProxyPassword);
  EXPECT_EQ(loaded.ExtensionsLowered, original.ExtensionsLowered);
  EXPECT_EQ(loaded.backupStatistics, original.backupStatistics);
  EXPECT_EQ(loaded.MainFormLocation, original.MainFormLocation);
  EXPECT_EQ(loaded.appsSubdomain, L"apps") << "version-13 rows are never written";
  EXPECT_EQ(loaded.wsSubdomain, L"ws");
  EXPECT_EQ(loaded.davSubdomain, L"dav");

  // Every written row came back: saving the loaded copy writes the same text.
  std::string first = SettingsText(dir_.Child("prop.cppma"));
  // Comparing the two texts also covers the written rows that have no check of their own above.
  loaded.Save("Configuration", Path(), Platform::FileSystem::Default());
  EXPECT_EQ(SettingsText(dir_.Child("prop.cppma")), first);
  // The search text is the start of the password in UTF-8, where U+00DF is the two bytes C3 9F.
  EXPECT_EQ(first.find("pa\xC3\x9F w"), std::string::npos) << "no password in the clear";
  EXPECT_EQ(first.find("proxy secret"), std::string::npos);
}

TEST_F(ConfigurationFile, TheFileIsUtf16WithATerminatorAndOwnerOnly) {
  Configuration c(Machine());
  c.Save("Configuration", Path(), Platform::FileSystem::Default());
  std::string bytes = dir_.ReadFile("prop.cppma");
  ASSERT_GT(bytes.size(), 4u);
  // "<?" in little-endian UTF-16 is 3C 00 3F 00. The length 4 must be given, since a plain literal
  // would end at its first zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("<\0?\0", 4)) << "no byte-order mark";
  // The terminator is one UTF-16 unit of zero, hence two bytes.
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
  EXPECT_NE(SettingsText(dir_.Child("prop.cppma")).find("<Configuration class_id=\"0\" tracking_level=\"0\" version=\"12\">"),
            std::string::npos);
  auto permissions = std::filesystem::status(dir_.Child("prop.cppma")).permissions();
  // An exact comparison, so a single extra bit for group or others fails it.
  EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConfigurationFile, OlderAndNewerFilesLoadWithTheirVersionGates) {
  struct Case {
    const char* fixture;
    int throttle;
    std::wstring password;
    std::wstring proxyPassword;
    bool hasLaterRows;  // caCertPath onwards (version 3 and up)
    bool watch;
    std::wstring apps;
  };
  // Versions 1, 2 and 10 carry the password as plain text, 12 and 13 enciphered. A column that
  // shows the default, such as watch being true up to version 10 or apps being "apps" up to 12,
  // stands for a row those versions do not supply.
  const Case cases[] = {
      {"prop-v1.xml", 40, L"plain-one", L"proxy-ten", false, true, L"apps"},
      {"prop-v2.xml", 60, L"plain-two", L"proxy-ten", false, true, L"apps"},
      {"prop-v10.xml", 60, L"plain-ten", L"proxy-ten", true, true, L"apps"},
      {"prop-v12.xml", 60, L"pw twelve", L"proxy twelve", true, false, L"apps"},
      {"prop-v13.xml", 60, L"pw twelve", L"proxy twelve", true, false, L"apps-eu"},
  };
  for (const auto& c : cases) {
    std::string text = ReadFixture(c.fixture);
    // An unreadable fixture arrives as an empty string; stopping here keeps it from looking like a
    // fault of the load.
    ASSERT_FALSE(text.empty()) << c.fixture;
    Replace(text, "@PASSWORD@", PasswordItems(L"pw twelve"));
    Replace(text, "@PROXYPASSWORD@", PasswordItems(L"proxy twelve"));
    // Replaces the file that the previous round saved, so each round starts from its own fixture.
    WriteSettingsText(dir_.Child("prop.cppma"), text);
    Configuration loaded = Load(dir_.Child("prop.cppma"));
    EXPECT_EQ(loaded.HttpTimeoutMs, 120000) << c.fixture;
    EXPECT_EQ(loaded.UserName, L"ann@example.com") << c.fixture;
    EXPECT_EQ(loaded.FoldersToBackup, std::vector<std::wstring>{L"/home/ann/Documents"}) << c.fixture;
    EXPECT_EQ(loaded.ThrottleManual, c.throttle) << c.fixture;
    EXPECT_EQ(loaded.PassWord, c.password) << c.fixture;
    EXPECT_EQ(loaded.ProxyPassword, c.proxyPassword) << c.fixture;
    EXPECT_EQ(loaded.baseServerDomain, c.hasLaterRows ? L"backup.example.net" : L"localhost:8443") << c.fixture;
    EXPECT_EQ(loaded.enable2FileSystemWatch, c.watch) << c.fixture;
    EXPECT_EQ(loaded.appsSubdomain, c.apps) << c.fixture;
    EXPECT_EQ(loaded.PC, L"fixture-pc") << c.fixture;

    // The next save writes version 12 with enciphered passwords.
    loaded.Save("Configuration", Path(), Platform::FileSystem::Default());
    std::string saved = SettingsText(dir_.Child("prop.cppma"));
    EXPECT_NE(saved.find("version=\"12\""), std::string::npos) << c.fixture;
    // "plain-" begins all three plain-text passwords in the table, so one search covers them.
    EXPECT_EQ(saved.find("plain-"), std::string::npos) << c.fixture;
    // Proves the upgrade keeps the password: "plain-one", read in the clear from version 1, is now
    // deciphered from the new file.
    EXPECT_EQ(Load(dir_.Child("prop.cppma")).PassWord, c.password) << c.fixture;
  }
}

TEST_F(ConfigurationFile, MissingAndMalformedFilesKeepTheValuesInMemory) {
  Configuration c(Machine());
  // Differs from the default 480000, so a failed load that reset the object would be noticed as
  // well as one that changed it.
  c.HttpTimeoutMs = 777;
  options_.userNameOverride = L"cli-user";
  EXPECT_THROW(c.Load(Path(), options_, Platform::FileSystem::Default()), Ostrel::FileNotFoundException);
  EXPECT_EQ(c.HttpTimeoutMs, 777);
  EXPECT_EQ(c.UserName, L"cli-user") << "the first, non-consuming application happened";
  EXPECT_EQ(options_.userNameOverride, L"cli-user") << "a missing file consumes nothing";

  // The specified text, then the file and why it failed.
  const std::wstring failed = L"Error loading configuration\n" + Path() + L": ";
  // A separate default object writes the file, which leaves the 777 in c untouched.
  Configuration(Machine()).Save("Configuration", Path(), Platform::FileSystem::Default());
  const std::string whole = SettingsText(dir_.Child("prop.cppma"));
  std::string huge = whole;
  const size_t count = huge.find("<FoldersToBackup>");
  ASSERT_NE(count, std::string::npos);
  // The 7 is the length of "<count>", so digits is the position of the number's first digit. The
  // search starts at the folder list so that another list's count is not hit.
  const size_t digits = huge.find("<count>", count) + 7;
  huge.replace(digits, huge.find("</count>", digits) - digits, "200000000");
  const struct {
    std::string text;
    std::wstring reason;
  } broken[] = {
      {"", L"the archive cannot be read: "},
      {"<not an archive>", L"the archive cannot be read: "},
      {"<?xml version=\"1.0\"?><boost_serialization>", L"the archive cannot be read: "},
      {whole.substr(0, whole.size() / 2), L"the archive cannot be read: "},
      // A list that claims more items than the file could hold is refused
      // before anything is allocated for it.
      {huge, L"a list claims 200000000"},
  };
  // The same object goes through every broken file, so its values must outlast repeated failures.
  for (const auto& file : broken) {
    WriteSettingsText(dir_.Child("prop.cppma"), file.text);
    std::wstring message = MessageOf([&] { c.Load(Path(), options_, Platform::FileSystem::Default()); });
    // Compares the beginning of the message, as the reader's own detail may follow the reason.
    EXPECT_TRUE(message.starts_with(failed + file.reason)) << Ostrel::Text::WideToUtf8(message);
    EXPECT_EQ(c.HttpTimeoutMs, 777) << file.text.size();
  }
}

TEST_F(ConfigurationFile, OverridesApplyAroundTheFileAndAreConsumedOnce) {
  Configuration stored(Machine());
  stored.serverPrefix = L"eu";
  stored.FoldersToBackup = {L"/a", L"/b"};
  stored.UserName = L"file-user";
  stored.Save("Configuration", Path(), Platform::FileSystem::Default());

  options_.serverPrefixOverride = L"nullresettozero";
  // Equal to the list in the file, so the override applies without counting as a change; "/c"
  // further down does count.
  options_.backupFolders = {L"/a", L"/b"};
  options_.userNameOverride = L"cli-user";
  options_.caCertPathOverride = L"/ca.pem";
  // Zero is a real request here; the value for no request is -1, to which the load returns it.
  options_.statusDisplayRequest = 0;
  options_.dumpRequests = true;
  Configuration c = Load(dir_.Child("prop.cppma"));
  EXPECT_EQ(c.serverPrefix, L"") << "nullresettozero empties the prefix the file held";
  EXPECT_FALSE(c.foldersChangedFromCommandline) << "the same folders are no change";
  EXPECT_EQ(c.UserName, L"cli-user");
  EXPECT_EQ(c.caCertPath, L"/ca.pem");
  // Loading also passes the path on to the certificate trust setting, which is read through a free
  // function and not through the object.
  EXPECT_EQ(KeptoraNative::GetCertificateTrustLocation(), L"/ca.pem");
  EXPECT_TRUE(c.dumpRequestsFlag);
  EXPECT_EQ(options_.statusDisplayMode, 0);
  // Consumed: the one-shot values are gone, the prefix override is not.
  EXPECT_TRUE(options_.userNameOverride.empty() && options_.backupFolders.empty() &&
              options_.caCertPathOverride.empty());
  EXPECT_EQ(options_.statusDisplayRequest, -1);
  EXPECT_FALSE(options_.dumpRequests);
  EXPECT_EQ(options_.serverPrefixOverride, L"nullresettozero");

  // Uses the same object and the same options. The file was not saved in between, so it still
  // holds "file-user" and the prefix "eu".
  c.Load(Path(), options_, Platform::FileSystem::Default());
  EXPECT_EQ(c.UserName, L"file-user") << "a re-load sees the file again";
  EXPECT_FALSE(c.dumpRequestsFlag) << "the dump flags take effect at the first load only";
  EXPECT_EQ(c.serverPrefix, L"") << "nullresettozero works on every load";

  options_.backupFolders = {L"/c"};
  c.Load(Path(), options_, Platform::FileSystem::Default());
  EXPECT_TRUE(c.foldersChangedFromCommandline);
  EXPECT_EQ(c.FoldersToBackup, std::vector<std::wstring>{L"/c"});
}

TEST_F(ConfigurationFile, AFailedSaveLeavesTheOldFileIntact) {
  Configuration c(Machine());
  c.HttpTimeoutMs = 1;
  c.Save("Configuration", Path(), Platform::FileSystem::Default());
  std::string before = dir_.ReadFile("prop.cppma");

  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*arm)(KeptoraTest::FaultInjectingFileSystem&);
  };
  const Case cases[] = {
      {"cannot create", [](auto& fs) { fs.openFails = true; }},
      {"disk full", [](auto& fs) { fs.spaceLeft = 100; }},
      {"crash before the rename", [](auto& fs) { fs.renameFails = true; }},
  };
  for (const auto& failure : cases) {
    // A new file system for each case keeps one fault from carrying over into the next.
    KeptoraTest::FaultInjectingFileSystem fs;
    failure.arm(fs);
    // The file holds 1, so any part of this save reaching it would alter the bytes compared below.
    c.HttpTimeoutMs = 2;
    EXPECT_TRUE(MessageOf([&] { c.Save("Configuration", Path(), fs); })
                    .starts_with(L"Error saving configuration\n" + Path() + L": "))
        << failure.what;
    EXPECT_EQ(dir_.ReadFile("prop.cppma"), before) << failure.what;
  }
  // Left by the last case, in which the temporary file was written but could not be renamed over
  // the old one.
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("prop.cppma.tmp"))) << "the stale temporary file stays";
  c.Save("Configuration", Path(), Platform::FileSystem::Default());
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("prop.cppma.tmp"))) << "the next save replaces it";
  EXPECT_EQ(Load(dir_.Child("prop.cppma")).HttpTimeoutMs, 2);
}

}  // namespace

namespace {

// The fixture is relabelled as version 14 and given two unknown elements after its known rows.
// Those rows, including the ones new in version 13, must still load, and the additions must not
// make the load fail.
TEST_F(ConfigurationFile, ANewerFileIsReadAsFarAsTheRowsGo) {
  std::string text = ReadFixture("prop-v13.xml");
  Replace(text, "@PASSWORD@", PasswordItems(L"pw"));
  Replace(text, "@PROXYPASSWORD@", PasswordItems(L""));
  Replace(text, "version=\"13\"", "version=\"14\"");
  Replace(text, "</Configuration>", "\t<futureSetting>7</futureSetting>\n\t<futureList>\n\t\t<count>0</count>\n\t</futureList>\n</Configuration>");
  WriteSettingsText(dir_.Child("prop.cppma"), text);
  Configuration loaded = Load(dir_.Child("prop.cppma"));
  EXPECT_EQ(loaded.PassWord, L"pw");
  // This value exists in version 13 files and up, so it shows that 14 passes the same gate.
  EXPECT_EQ(loaded.davSubdomain, L"dav-eu");
}

}  // namespace
