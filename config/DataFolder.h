#pragma once

#include <string>

#include "config/StartupOptions.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/SystemEnvironment.h"

namespace KeptoraNative {

// The folder for every file the engine keeps: "--dataFolder" when given,
// else $KEPTORAHOME, else <application data>/"Online Backup". The folder is
// created (one level, owner-only) each time; empty when no base folder can
// be found. `*problem`, when given, is set to why the folder cannot be used
// (it could not be created, or is no folder), else cleared.
std::wstring GetDataFolder();
std::wstring GetDataFolder(const StartupOptions& options, const Platform::SystemEnvironment& environment,
                           Platform::FileSystem& fileSystem, std::string* problem = nullptr);

// data folder + "/" + name
std::wstring DataFolderFile(const std::wstring& name);

// The engine's own cache folder in the data folder, where the copies of
// busy files are taken and read from.
inline std::wstring CopyFolderPath() { return DataFolderFile(L"cache"); }

// The machine-wide record of the service's data folder.
inline constexpr wchar_t kServiceHomeRegistryPath[] = L"Software\\KeptoraHQ\\ServiceHomeFolderPath";

// The pid file "keptora.pid" in the data folder. With `useRegistry` the
// folder is taken from the service-home registry value (written first when
// `writeRegistry` is set); a failed read gives an empty folder.
std::wstring GetPidFilePath(bool useRegistry, bool writeRegistry,
                            Platform::Registry& registry = Platform::Registry::Default());

// Registry values by a backslash-separated path whose last segment is the
// value name. A path without a backslash, or ending in one, fails.
// `*ok` reports success; a failed read returns an empty string.
std::wstring ReadRegistryString(const std::wstring& path, bool* ok,
                                Platform::Registry& registry = Platform::Registry::Default());
bool WriteRegistryString(const std::wstring& path, const std::wstring& value,
                         Platform::Registry& registry = Platform::Registry::Default());

}  // namespace KeptoraNative
