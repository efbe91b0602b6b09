/*
 * Decides which folder holds the engine's files, builds paths in it, and reads and writes string
 * values in the registry. Nothing is cached: each request for a path works the folder out again
 * and tries to create it, so a changed option or environment variable shows in the next call. The
 * registry functions share one path splitter and report failure by a flag or result, and the pid
 * file path joins both halves, since its folder can come from the registry.
 */
#include "config/DataFolder.h"

#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

// The largest value a registry read accepts, in bytes of UTF-16 including
// the terminator.
constexpr size_t kRegistryValueBufferBytes = 2080;

// Cuts at the last backslash, so "Software\KeptoraHQ\ServiceHomeFolderPath" gives the key
// "Software\KeptoraHQ" and the value name "ServiceHomeFolderPath". On false neither output has
// been touched.
bool SplitRegistryPath(const std::wstring& path, std::string* key, std::string* value) {
  auto slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == path.size()) return false;
  *key = WideToUtf8(path.substr(0, slash));
  *value = WideToUtf8(path.substr(slash + 1));
  return true;
}

}  // namespace

std::wstring GetDataFolder(const StartupOptions& options, const Platform::SystemEnvironment& environment,
                           Platform::FileSystem& fileSystem, std::string* problem) {
  std::string folder;
  // The first source that is set wins, even if its folder turns out to be unusable; there is no
  // falling back to the next one. An empty KEPTORAHOME counts as not set.
  if (!options.dataFolderOverride.empty()) {
    folder = WideToUtf8(options.dataFolderOverride);
  } else if (auto home = environment.GetVariable("KEPTORAHOME"); home && !home->empty()) {
    folder = *home;
  } else if (auto appData = environment.ApplicationDataFolder()) {
    // The application-data folder itself is created when missing, as the
    // user's special folders are.
    fileSystem.CreateDirectories(*appData);
    folder = WideToUtf8(PathRules::Native().Join(Utf8ToWide(*appData), kProductName));
  } else {
    return std::wstring();
  }
  // A failure here does not change the returned path, so a caller that passes no `problem` gets a
  // path that may not exist.
  Platform::Status status = fileSystem.CreateDirectory(folder);
  if (problem != nullptr) {
    problem->clear();
    Platform::FileInfo info;
    // AlreadyExists is the normal result once the folder has been made, but a plain file of that
    // name can give it too, hence the look at the entry's kind. Links are followed, so a link to a
    // folder is accepted.
    if (!status.ok() && status.kind() != Platform::ErrorKind::AlreadyExists) {
      *problem = status.message();
    } else if (Platform::Status seen = fileSystem.GetInfo(folder, Platform::LinkPolicy::Follow, &info); !seen.ok()) {
      *problem = seen.message();
    } else if (info.kind != Platform::EntryKind::Directory) {
      *problem = "'" + folder + "' is not a folder";
    }
  }
  return Utf8ToWide(folder);
}

std::wstring GetDataFolder() {
  return GetDataFolder(GetStartupOptions(), Platform::SystemEnvironment::Default(), Platform::FileSystem::Default());
}

std::wstring DataFolderFile(const std::wstring& name) { return PathRules::Native().Join(GetDataFolder(), name); }

std::wstring ReadRegistryString(const std::wstring& path, bool* ok, Platform::Registry& registry) {
  *ok = false;
  std::string key;
  std::string name;
  if (!SplitRegistryPath(path, &key, &name)) return std::wstring();
  std::string value;
  if (!registry.ReadString(key, name, &value).ok()) return std::wstring();
  std::wstring wide = Utf8ToWide(value);
  // One is added for the terminator and each character counts two bytes: 1039 characters make 2080
  // and pass, 1040 make 2082 and fail.
  if ((wide.size() + 1) * 2 > kRegistryValueBufferBytes) return std::wstring();
  *ok = true;
  return wide;
}

bool WriteRegistryString(const std::wstring& path, const std::wstring& value, Platform::Registry& registry) {
  std::string key;
  std::string name;
  if (!SplitRegistryPath(path, &key, &name)) return false;
  return registry.WriteString(key, name, WideToUtf8(value)).ok();
}

std::wstring GetPidFilePath(bool useRegistry, bool writeRegistry, Platform::Registry& registry) {
  std::wstring folder = GetDataFolder();
  if (useRegistry) {
    // Written before the read so that the read finds this process's folder. The result is not
    // checked; after a failed write the read returns whatever the registry still holds.
    if (writeRegistry) WriteRegistryString(kServiceHomeRegistryPath, folder, registry);
    bool ok = false;
    folder = ReadRegistryString(kServiceHomeRegistryPath, &ok, registry);
  }
  return PathRules::Native().Join(folder, L"keptora.pid");
}

}  // namespace KeptoraNative
