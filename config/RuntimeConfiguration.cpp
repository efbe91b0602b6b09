/*
 * Loads and saves the last-run state through the shared settings archive functions, with one
 * serialize method naming the fields for both directions. Load fills a fresh object and copies
 * from it only after reading succeeded, so a failure leaves the live values alone. A new field
 * therefore has to be added in both serialize and Load.
 */
#include "config/RuntimeConfiguration.h"

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "config/ArchiveSupport.h"
#include "config/DataFolder.h"

namespace KeptoraNative {

template <class Archive>
void RuntimeConfiguration::serialize(Archive& archive, unsigned int version) {
  using boost::serialization::make_nvp;
  loadedVersion_ = version;
  archive& make_nvp("FoldersToBackup", FoldersToBackup);
  archive& make_nvp("UserName", UserName);
  // Version 1 has no such element, so it must not be asked for.
  if (version >= 2) archive& make_nvp("StatusRunning", StatusRunning);
}

std::wstring RuntimeConfiguration::DefaultPath() { return DataFolderFile(kFileName); }

std::wstring RuntimeConfiguration::Load(const std::wstring& path) { return Load(path, Platform::FileSystem::Default()); }

std::wstring RuntimeConfiguration::Load(const std::wstring& path, Platform::FileSystem& fileSystem) {
  RuntimeConfiguration fresh;
  std::wstring report = LoadSettingsArchive(fresh, kRootElement, path.empty() ? DefaultPath() : path, fileSystem);
  FoldersToBackup = fresh.FoldersToBackup;
  UserName = fresh.UserName;
  // After a version-1 file `fresh` holds just the default 0, and copying that would wipe the live
  // value.
  if (fresh.loadedVersion_ >= 2) StatusRunning = fresh.StatusRunning;
  return report;
}

void RuntimeConfiguration::Save(const std::wstring& path) { Save(path, Platform::FileSystem::Default()); }

void RuntimeConfiguration::Save(const std::wstring& path, Platform::FileSystem& fileSystem) {
  SaveSettingsArchive(*this, kRootElement, path.empty() ? DefaultPath() : path, fileSystem);
}

RuntimeConfiguration& GetRuntimeConfiguration() {
  static auto* runtime = new RuntimeConfiguration();  // never destroyed: read until exit
  return *runtime;
}

}  // namespace KeptoraNative
