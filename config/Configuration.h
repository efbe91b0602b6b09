#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/BackupStatistics1.h"
#include "config/StartupOptions.h"
#include "foundation/DateTime.h"
#include "foundation/SharedFlag.h"
#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"

namespace KeptoraNative {

// The persistent settings, one instance per process (GetConfiguration()).
// Members are named after their keys in the file. The instance has no lock:
// it is changed only on the controller's paths, while the threads that read
// the changed lists are stopped or suspended.
class Configuration {
 public:
  // The class version this engine writes.
  static constexpr unsigned int kWrittenVersion = 12;
  static constexpr const char* kRootElement = "Configuration";
  static constexpr const wchar_t* kFileName = L"prop.cppma";

  // Defaults, taking the computer name, locale and application-data folder
  // from `environment`, which must outlive the object.
  explicit Configuration(const Platform::SystemEnvironment& environment = Platform::SystemEnvironment::Default());
  Configuration(const Configuration&) = default;
  Configuration& operator=(const Configuration&) = default;

  // Applies the overrides, reads the file (empty path: the default file),
  // then applies and consumes the overrides. Raises
  // Ostrel::FileNotFoundException when the file is missing (values and
  // overrides stay as they were) and OstrelException
  // "Error loading configuration" + "\n" + the file and the reason when it
  // cannot be read or parsed (the values in memory stay). A damaged default
  // file is kept aside and its last good copy loaded instead; the returned
  // report then says so ("" after a clean load).
  std::wstring Load(const std::wstring& path = std::wstring());
  std::wstring Load(const std::wstring& path, StartupOptions& options, Platform::FileSystem& fileSystem);

  // Writes the instance to `path` (the default file when empty) under the
  // root element `rootName`, and its last good copy beside it. Raises
  // OstrelException "Error saving configuration" + "\n" + the file and the
  // reason.
  void Save(const char* rootName = kRootElement, const std::wstring& path = std::wstring());
  void Save(const char* rootName, const std::wstring& path, Platform::FileSystem& fileSystem);

  // The start-up overrides, in their fixed order; the consuming application
  // also clears the one-shot ones.
  void ApplyOverrides(StartupOptions& options, bool consume);

  // Puts "FoldersToBackup" and "ExcludeFolders" in the full form the rules
  // compare ("/x/" and "x" relative to the working folder become "/x"), so
  // that a folder's own files are not lost to a stray separator. Done
  // whenever the lists are filled from a file or the command line.
  void NormaliseFolderLists();

  // data folder + "/" + "prop.cppma"
  static std::wstring DefaultPath();

  template <class Archive>
  void serialize(Archive& archive, unsigned int version);

  int32_t HttpTimeoutMs = 480000;
  int64_t FileLimitNew = 0;
  bool BackupRemovableDevices = true;
  std::pair<int32_t, int32_t> MainFormLocation{0, 0};
  std::pair<int32_t, int32_t> MainFormSize{0, 0};
  std::vector<std::wstring> InstalledDevices;
  bool MainWindowMaximized = false;
  std::wstring HotkeyLetter = L"Q";
  bool HotkeyDoubleModifier = false;
  // Both may change on other threads while the settings are saved.
  Model::StatisticsTime dateOfLastAccountStatusPrompt;
  bool ShowingTipsPane = true;
  std::map<std::wstring, int32_t> ExtensionsLowered;
  Model::BackupStatistics1 backupStatistics;
  std::vector<std::wstring> ExcludeFolders;
  std::vector<std::wstring> FoldersToBackup;
  std::wstring PassWord;
  std::wstring PC;
  std::wstring UserName;
  std::wstring serverPrefix;
  bool ExcludeRemoteFolders = true;
  Ostrel::SharedFlag foldersChangedFromCommandline = false;
  std::wstring ProxyUsername;
  std::wstring ProxyPassword;
  int32_t ThrottleManual = 99;  // stored twice: "ThrottleManual" and "ThrottleManualNew"
  bool singleBackupFolder = false;
  std::wstring currentSingleFolder;
  int32_t verboseModeStatus = 0;
  std::wstring caCertPath;
  std::vector<std::wstring> ExtensionsToBackupOnlyNoDotLowercase;
  bool closeServiceWhenUICloses = false;
  bool RunAsService = false;
  std::wstring baseServerDomain;
  int32_t backupMode = 1;
  std::wstring localeName;
  bool enable2FileSystemWatch = true;
  std::wstring appsSubdomain = L"apps";
  std::wstring wsSubdomain = L"ws";
  std::wstring davSubdomain = L"dav";

  // Not archived: request and response dumps asked for on the command line.
  Ostrel::SharedFlag dumpRequestsFlag;
  Ostrel::SharedFlag dumpResponsesFlag;

 private:
  const Platform::SystemEnvironment* environment_;
};

// The process's configuration, with defaults until loaded.
Configuration& GetConfiguration();

}  // namespace KeptoraNative

BOOST_CLASS_VERSION(KeptoraNative::Configuration, KeptoraNative::Configuration::kWrittenVersion)
