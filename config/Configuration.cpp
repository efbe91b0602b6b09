/*
 * Builds the default settings, reads and writes them as an XML archive, and lays command-line
 * overrides on top. A load parses into a separate object, replaces this one only after success,
 * then brings folders to full form and applies the overrides once more, because the replacement
 * wiped them out. The same `serialize` serves both directions, so its row order and version checks
 * define the file format.
 */
#include "config/Configuration.h"

#include <cwchar>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "config/ArchiveSupport.h"
#include "config/BuildSettings.h"
#include "config/CertificateTrust.h"
#include "config/DataFolder.h"
#include "config/SettingsFile.h"
#include "config/PasswordCipher.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// Passwords are stored enciphered from class version 11 on; older files hold
// them as plain strings.
constexpr unsigned int kFirstEncipheredVersion = 11;

// The newest class version whose rows this engine knows, and its last row.
constexpr unsigned int kNewestKnownVersion = 13;
const std::wstring kLastKnownRow = L"davSubdomain";

// The class version in the root element's start tag; 0 when there is none.
unsigned int RootVersion(const std::wstring& text, const std::wstring& rootName) {
  // The space after the name keeps a longer element name from matching. A root tag without
  // attributes is therefore not found and counts as version 0.
  auto start = text.find(L"<" + rootName + L" ");
  if (start == std::wstring::npos) return 0;
  auto end = text.find(L'>', start);
  auto version = text.find(L"version=\"", start);
  // A version attribute behind the closing bracket belongs to some later element, not to the root.
  if (version == std::wstring::npos || version > end) return 0;
  // The 9 skips the characters of `version="`, and the conversion stops at the closing quote, so
  // `version="13"` gives 13.
  return static_cast<unsigned int>(std::wcstoul(text.c_str() + version + 9, nullptr, 10));
}

// A file from a newer engine may hold rows after the last one known here;
// they are dropped before parsing, so the known rows still load.
void DropUnknownRows(std::wstring& text, const std::wstring& rootName) {
  if (RootVersion(text, rootName) <= kNewestKnownVersion) return;
  auto lastRow = text.find(L"</" + kLastKnownRow + L">");
  auto rootEnd = text.rfind(L"</" + rootName + L">");
  // Without both end tags in the expected order there is no range to cut, so the text goes to the
  // parser unchanged.
  if (lastRow == std::wstring::npos || rootEnd == std::wstring::npos || rootEnd < lastRow) return;
  // Moves past the whole end tag: 12 characters of name plus 3 for `</` and `>` make 15. The erase
  // then starts behind the last known row and stops before the root's end tag.
  lastRow += kLastKnownRow.size() + 3;
  text.erase(lastRow, rootEnd - lastRow);
  text.insert(lastRow, L"\n");
}

// Saving enciphers whatever `version` says, so the written class version must stay at 11 or above,
// or the next load would read the row as a plain string.
template <class Archive>
void SerializePassword(Archive& archive, const char* name, std::wstring& password, unsigned int version) {
  using boost::serialization::make_nvp;
  if constexpr (Archive::is_saving::value) {
    std::vector<signed char> stored = PasswordCipher::Default().Encipher(password);
    archive& make_nvp(name, stored);
  } else if (version < kFirstEncipheredVersion) {
    archive& make_nvp(name, password);
  } else {
    std::vector<signed char> stored;
    archive& make_nvp(name, stored);
    password = PasswordCipher::Default().Decipher(stored);
  }
}

}  // namespace

// Only the address of `environment` is kept, so it must outlive this object. The application data
// folder becomes a default backup folder when the platform reports one.
Configuration::Configuration(const Platform::SystemEnvironment& environment)
    : baseServerDomain(kDefaultBaseServerDomain), environment_(&environment) {
  if (auto appData = environment.ApplicationDataFolder()) {
    FoldersToBackup.push_back(Ostrel::Text::Utf8ToWide(*appData));
  }
  std::string host = environment.HostName();
  PC = host.empty() ? L"UNKNOWN_PC" : Ostrel::Text::Utf8ToWide(host);
  localeName = Ostrel::Text::Utf8ToWide(environment.LocaleName());
}

// The archive reads rows strictly in sequence and checks their names, so a row may not be moved,
// renamed or removed, not even an unused one. A new row belongs at the end behind a higher version
// check, so that older files still load.
template <class Archive>
void Configuration::serialize(Archive& archive, unsigned int version) {
  using boost::serialization::make_nvp;
  // Placeholders: written as zero, ignored when read.
  Utility::DateTime dummy;
  int32_t cultureId = 0;
  bool enableFileSystemWatch = false;

  archive& make_nvp("dummy", dummy);
  archive& make_nvp("dummy", dummy);
  archive& make_nvp("HttpTimeoutMs", HttpTimeoutMs);
  archive& make_nvp("FileLimitNew", FileLimitNew);
  archive& make_nvp("CultureID", cultureId);
  archive& make_nvp("BackupRemovableDevices", BackupRemovableDevices);
  archive& make_nvp("MainFormLocation", MainFormLocation);
  archive& make_nvp("MainFormSize", MainFormSize);
  archive& make_nvp("InstalledDevices", InstalledDevices);
  archive& make_nvp("MainWindowMaximized", MainWindowMaximized);
  archive& make_nvp("HotkeyLetter", HotkeyLetter);
  archive& make_nvp("HotkeyDoubleModifier", HotkeyDoubleModifier);
  dateOfLastAccountStatusPrompt.Serialize(archive, "dateOfLastAccountStatusPrompt");
  archive& make_nvp("ShowingTipsPane", ShowingTipsPane);
  archive& make_nvp("ExtensionsLowered", ExtensionsLowered);
  archive& make_nvp("BackupStatistics1", backupStatistics);
  archive& make_nvp("ExcludeFolders", ExcludeFolders);
  archive& make_nvp("FoldersToBackup", FoldersToBackup);
  SerializePassword(archive, "PassWord", PassWord, version);
  archive& make_nvp("PC", PC);
  archive& make_nvp("UserName", UserName);
  archive& make_nvp("serverPrefix", serverPrefix);
  archive& make_nvp("ExcludeRemoteFolders", ExcludeRemoteFolders);
  // Passes through a local that is stored back only on loading, so a save never writes to the
  // member.
  bool foldersChanged = foldersChangedFromCommandline;
  archive& make_nvp("foldersChangedFromCommandline", foldersChanged);
  if constexpr (Archive::is_loading::value) foldersChangedFromCommandline = foldersChanged;
  archive& make_nvp("ProxyUsername", ProxyUsername);
  SerializePassword(archive, "ProxyPassword", ProxyPassword, version);
  archive& make_nvp("ThrottleManual", ThrottleManual);
  archive& make_nvp("singleBackupFolder", singleBackupFolder);
  archive& make_nvp("currentSingleFolder", currentSingleFolder);
  // The same member as in the row "ThrottleManual" above; when both are present, this later row
  // decides the loaded value.
  if (version >= 2) archive& make_nvp("ThrottleManualNew", ThrottleManual);
  if (version >= 3) {
    archive& make_nvp("verboseModeStatus", verboseModeStatus);
    archive& make_nvp("caCertPath", caCertPath);
  }
  if (version >= 4) archive& make_nvp("ExtensionsToBackupOnlyNoDotLowercase", ExtensionsToBackupOnlyNoDotLowercase);
  if (version >= 5) archive& make_nvp("closeServiceWhenUICloses", closeServiceWhenUICloses);
  if (version >= 6) archive& make_nvp("RunAsService", RunAsService);
  if (version >= 7) archive& make_nvp("baseServerDomain", baseServerDomain);
  if (version >= 8) archive& make_nvp("backupMode", backupMode);
  if (version >= 9) archive& make_nvp("localeName", localeName);
  // Read into a placeholder and dropped. The setting that counts is the version 12 row below, so a
  // version 10 or 11 file leaves `enable2FileSystemWatch` at its default.
  if (version >= 10) archive& make_nvp("enableFileSystemWatch", enableFileSystemWatch);
  if (version >= 12) archive& make_nvp("enable2FileSystemWatch", enable2FileSystemWatch);
  // Version 13 rows: never written, since the written version is 12.
  if (version >= 13) {
    archive& make_nvp("appsSubdomain", appsSubdomain);
    archive& make_nvp("wsSubdomain", wsSubdomain);
    archive& make_nvp("davSubdomain", davSubdomain);
  }
}

// An empty option means "not given" and leaves the setting alone. With `consume` the options
// listed at the end are cleared, so a later load does not impose them again;
// `serverPrefixOverride` is not among them and keeps applying.
void Configuration::ApplyOverrides(StartupOptions& options, bool consume) {
  if (!options.userNameOverride.empty()) UserName = options.userNameOverride;
  if (!options.passwordOverride.empty()) PassWord = options.passwordOverride;
  // An empty override already means "not given", so clearing the prefix needs this reserved word.
  if (options.serverPrefixOverride == L"nullresettozero") {
    serverPrefix.clear();
  } else if (!options.serverPrefixOverride.empty()) {
    serverPrefix = options.serverPrefixOverride;
  }
  // The comparison respects order, so the same folders in another sequence also count as a change
  // and set the flag.
  if (!options.backupFolders.empty() && options.backupFolders != FoldersToBackup) {
    foldersChangedFromCommandline = true;
    FoldersToBackup = options.backupFolders;
    NormaliseFolderLists();
  }
  if (!options.caCertPathOverride.empty()) caCertPath = options.caCertPathOverride;
  // Runs without an override too, which is how a path from the loaded file reaches the transport.
  SetCertificateTrustLocation(caCertPath);
  if (options.statusDisplayRequest != -1) options.statusDisplayMode = options.statusDisplayRequest;
  if (options.dumpRequests) dumpRequestsFlag = true;
  if (options.dumpResponses) dumpResponsesFlag = true;
  if (consume) {
    options.backupFolders.clear();
    options.userNameOverride.clear();
    options.passwordOverride.clear();
    options.caCertPathOverride.clear();
    options.statusDisplayRequest = -1;
    options.dumpRequests = false;
    options.dumpResponses = false;
  }
}

std::wstring Configuration::DefaultPath() { return DataFolderFile(kFileName); }

// Uses the process-wide startup options, so a successful load consumes their overrides.
std::wstring Configuration::Load(const std::wstring& path) {
  return Load(path, GetStartupOptions(), Platform::FileSystem::Default());
}

std::wstring Configuration::Load(const std::wstring& path, StartupOptions& options, Platform::FileSystem& fileSystem) {
  // Puts the overrides in force even if reading throws below. They are not consumed yet, because
  // the second call needs them after `*this` has been replaced.
  ApplyOverrides(options, false);
  const std::wstring root = Ostrel::Text::Utf8ToWide(kRootElement);
  Configuration loaded(*environment_);
  auto parse = [&](std::wstring text) {
    DropUnknownRows(text, root);
    // Each call starts from defaults, so a text that fails half way leaves nothing behind in
    // `loaded`, and rows missing from an older file keep their default values.
    Configuration fresh(*environment_);
    ParseArchiveText(text, kRootElement, fresh);
    loaded = fresh;
  };
  std::wstring report;
  if (path.empty()) {
    // The engine's own file: a damaged one is kept aside and the last good
    // copy loaded, so that a save cannot overwrite the user's settings.
    report = LoadSettingsFileRecovering(DefaultPath(), fileSystem, parse);
  } else {
    // A file named by the caller is read without recovery, and the report stays empty.
    LoadSettingsFile(path, fileSystem, parse);
  }
  *this = loaded;
  // `ApplyOverrides` normalises only when it replaces the folders, so the loaded lists need it
  // here. It also lets the override comparison that follows work on full paths.
  NormaliseFolderLists();
  ApplyOverrides(options, true);
  return report;
}

void Configuration::NormaliseFolderLists() {
  const PathRules& rules = PathRules::Native();
  // Without a working folder a relative entry stays as it is: it then
  // selects nothing, which is safer than guessing a base.
  const std::optional<std::string> current = environment_->CurrentFolder();
  for (auto* list : {&FoldersToBackup, &ExcludeFolders}) {
    for (std::wstring& folder : *list) {
      if (folder.empty() || (!folder.starts_with(L'/') && !current)) continue;
      // Only an absolute folder gets here without a working folder, and it needs no base, hence
      // the empty string.
      folder = rules.FullForm(folder, current ? Ostrel::Text::Utf8ToWide(*current) : std::wstring());
    }
  }
}

void Configuration::Save(const char* rootName, const std::wstring& path) {
  Save(rootName, path, Platform::FileSystem::Default());
}

// An empty path stands for the engine's own file, as it does in `Load`.
void Configuration::Save(const char* rootName, const std::wstring& path, Platform::FileSystem& fileSystem) {
  SaveSettingsArchive(*this, rootName, path.empty() ? DefaultPath() : path, fileSystem);
}

// Created on the first call, which C++ guarantees happens once even with several threads. Callers
// share this one object, so a change made through the reference is seen by all of them.
Configuration& GetConfiguration() {
  static auto* configuration = new Configuration();  // never destroyed: read until exit
  return *configuration;
}

}  // namespace KeptoraNative
