#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/serialization/version.hpp>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The state the backup last ran with: its folders and account, and whether
// the user wanted it running. One instance per process
// (GetRuntimeConfiguration()); no lock, changed on the controller's paths.
class RuntimeConfiguration {
 public:
  static constexpr unsigned int kWrittenVersion = 2;
  static constexpr const char* kRootElement = "RuntimeConfiguration";
  static constexpr const wchar_t* kFileName = L"runtimeConf.cppma";

  // Reads the file (empty path: the default file). Raises
  // Ostrel::FileNotFoundException when it is missing and OstrelException
  // "Error loading configuration" + "\n" + the file and the reason when
  // neither it nor its last good copy can be read or parsed; the values stay
  // as they were then. A damaged file is kept aside and the returned report
  // says so ("" after a clean load). A version-1 file leaves StatusRunning.
  std::wstring Load(const std::wstring& path = std::wstring());
  std::wstring Load(const std::wstring& path, Platform::FileSystem& fileSystem);
  // Writes the file and its last good copy. Raises OstrelException
  // "Error saving configuration" + "\n" + the file and the reason.
  void Save(const std::wstring& path = std::wstring());
  void Save(const std::wstring& path, Platform::FileSystem& fileSystem);

  static std::wstring DefaultPath();

  template <class Archive>
  void serialize(Archive& archive, unsigned int version);

  std::vector<std::wstring> FoldersToBackup;
  std::wstring UserName;
  int32_t StatusRunning = 0;  // 1: the user wants the backup running

 private:
  unsigned int loadedVersion_ = kWrittenVersion;
};

RuntimeConfiguration& GetRuntimeConfiguration();

}  // namespace KeptoraNative

BOOST_CLASS_VERSION(KeptoraNative::RuntimeConfiguration, KeptoraNative::RuntimeConfiguration::kWrittenVersion)
