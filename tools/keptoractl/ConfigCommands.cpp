// config show | set KEY VALUE | add-folder PATH | remove-folder PATH: the
// engine's settings, changed by writing a new settings file the engine
// applies.
#include <algorithm>
#include <functional>
#include <iostream>

#include "config/Configuration.h"
#include "config/StartupOptions.h"
#include "foundation/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/SystemEnvironment.h"
#include "platform/Terminal.h"
#include "tools/keptoractl/Commands.h"
#include "tools/keptoractl/Failure.h"
#include "tools/keptoractl/Queries.h"
#include "tools/keptoractl/Text.h"

namespace Keptoractl {

namespace {

using KeptoraNative::Configuration;

struct Setting {
  const char* key;
  std::function<std::string(const Configuration&)> get;
  std::function<void(Configuration&, const std::string&)> set;  // none: shown only
  bool restarts = false;  // the backup starts again with the new value
};

bool Flag(const std::string& value) {
  if (value == "true" || value == "yes" || value == "1") return true;
  if (value == "false" || value == "no" || value == "0") return false;
  throw Failure("\"" + value + "\" is no yes or no (true, false, yes, no, 1, 0)", 2);
}

int32_t Number(const std::string& value, int32_t lowest, int32_t highest) {
  try {
    size_t used = 0;
    const long number = std::stol(value, &used);
    if (used == value.size() && number >= lowest && number <= highest) return static_cast<int32_t>(number);
  } catch (const std::exception&) {
  }
  throw Failure("\"" + value + "\" is no number from " + std::to_string(lowest) + " to " + std::to_string(highest), 2);
}

std::string List(const std::vector<std::wstring>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + Narrow(item);
  return text.empty() ? "(none)" : text;
}

std::string Secret(const std::wstring& value) { return value.empty() ? "(not set)" : "(set)"; }

// A secret typed on standard input, so that it shows in no process list,
// and on a terminal not on the screen either.
std::wstring ReadSecret(const std::string& value) {
  if (value != "-") throw Failure("give a password as \"-\" and type it on standard input", 2);
  return Wide(Platform::ReadLineWithoutEcho("Password: "));
}

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {
      {"UserName", [](const Configuration& c) { return Narrow(c.UserName); },
       [](Configuration& c, const std::string& v) { c.UserName = Wide(v); }, true},
      {"PassWord", [](const Configuration& c) { return Secret(c.PassWord); },
       [](Configuration& c, const std::string& v) { c.PassWord = ReadSecret(v); }, true},
      {"FoldersToBackup", [](const Configuration& c) { return List(c.FoldersToBackup); }, nullptr},
      {"ExcludeFolders", [](const Configuration& c) { return List(c.ExcludeFolders); }, nullptr},
      {"ThrottleManual", [](const Configuration& c) { return std::to_string(c.ThrottleManual); },
       [](Configuration& c, const std::string& v) { c.ThrottleManual = Number(v, 0, 99); }},
      {"HttpTimeoutMs", [](const Configuration& c) { return std::to_string(c.HttpTimeoutMs); },
       [](Configuration& c, const std::string& v) { c.HttpTimeoutMs = Number(v, 1000, 3600000); }},
      {"BackupRemovableDevices", [](const Configuration& c) { return c.BackupRemovableDevices ? "yes" : "no"; },
       [](Configuration& c, const std::string& v) { c.BackupRemovableDevices = Flag(v); }, true},
      {"ExcludeRemoteFolders", [](const Configuration& c) { return c.ExcludeRemoteFolders ? "yes" : "no"; },
       [](Configuration& c, const std::string& v) { c.ExcludeRemoteFolders = Flag(v); }, true},
      {"enable2FileSystemWatch", [](const Configuration& c) { return c.enable2FileSystemWatch ? "yes" : "no"; },
       [](Configuration& c, const std::string& v) { c.enable2FileSystemWatch = Flag(v); }, true},
      {"closeServiceWhenUICloses", [](const Configuration& c) { return c.closeServiceWhenUICloses ? "yes" : "no"; },
       [](Configuration& c, const std::string& v) { c.closeServiceWhenUICloses = Flag(v); }},
      {"baseServerDomain", [](const Configuration& c) { return Narrow(c.baseServerDomain); },
       [](Configuration& c, const std::string& v) { c.baseServerDomain = Wide(v); }, true},
      {"caCertPath", [](const Configuration& c) { return Narrow(c.caCertPath); },
       [](Configuration& c, const std::string& v) { c.caCertPath = Wide(v); }, true},
      {"ProxyUsername", [](const Configuration& c) { return Narrow(c.ProxyUsername); },
       [](Configuration& c, const std::string& v) { c.ProxyUsername = Wide(v); }},
      {"ProxyPassword", [](const Configuration& c) { return Secret(c.ProxyPassword); },
       [](Configuration& c, const std::string& v) { c.ProxyPassword = ReadSecret(v); }},
  };
  return settings;
}

// The engine's settings as it uses them: its file, with the folders it
// backs up now unless `fileOnly` (given on its command line, they reach the
// file only when it stops or applies new settings).
Configuration CurrentSettings(EngineSession& session, std::wstring* settingsFile, bool fileOnly = false) {
  const KeptoraNative::Ipc::EngineDetails details = AskDetails(session);
  *settingsFile = details.dataFolder + L"/" + Configuration::kFileName;
  Configuration settings;
  KeptoraNative::StartupOptions none;
  try {
    settings.Load(*settingsFile, none, Platform::FileSystem::Default());
  } catch (const Ostrel::FileNotFoundException&) {
    throw Failure("the engine has no settings file yet (" + Narrow(*settingsFile) + "); it writes one when it stops");
  } catch (const OstrelException& e) {
    throw Failure("cannot read the engine's settings (run keptoractl as the engine's user or root): " +
                  Narrow(e.Message()));
  }
  if (fileOnly) return settings;
  if (std::optional<KeptoraNative::Model::BackupCycleRecord> cycle = AskCycle(session, 0)) {
    std::vector<std::wstring> live = cycle->RunningStatisticsAtCompletion.BackupFolders();
    if (!live.empty()) settings.FoldersToBackup = live;
  }
  return settings;
}

void Show(const Configuration& settings, std::ostream& out) {
  for (const Setting& setting : Settings()) out << setting.key << " = " << setting.get(settings) << "\n";
}

// Writes `settings` to a folder of this user's own, has the engine apply
// them and waits until it has.
void Apply(EngineSession& session, Configuration& settings, bool restart) {
  Platform::FileSystem& files = Platform::FileSystem::Default();
  std::string folder;
  const Platform::Status made =
      files.CreateUniqueDirectory(Platform::SystemEnvironment::Default().TemporaryFolder(), "keptoractl-", &folder);
  if (!made.ok()) throw Failure("cannot make a folder for the new settings: " + made.message());
  const std::string file = folder + "/" + Narrow(Configuration::kFileName);
  auto clean = [&] {
    std::vector<Platform::DirEntry> entries;
    files.ListDirectory(folder, &entries);
    for (const auto& entry : entries) files.Delete(folder + "/" + entry.name);
    files.RemoveDirectory(folder);
  };
  try {
    settings.Save(Configuration::kRootElement, Wide(file), files);
    session.Send(KeptoraNative::Ipc::BuildApplyConfiguration(Wide(file), restart));
    // The engine applies the file on its next round; two answers later it
    // has, and the file may go.
    AskStatus(session);
    AskStatus(session);
  } catch (const OstrelException& e) {
    clean();
    throw Failure("cannot write the new settings: " + Narrow(e.Message()));
  } catch (...) {
    clean();
    throw;
  }
  clean();
}

}  // namespace

int Config(Context& context) {
  std::vector<std::string>& arguments = context.arguments;
  if (arguments.empty()) throw Failure("usage: keptoractl config show|set KEY VALUE|add-folder PATH|remove-folder PATH", 2);
  const std::string what = arguments[0];
  std::wstring settingsFile;
  if (what == "show") {
    if (arguments.size() != 1) throw Failure("usage: keptoractl config show", 2);
    Configuration settings = CurrentSettings(context.session, &settingsFile);
    context.out << "# " << Narrow(settingsFile) << "\n";
    Show(settings, context.out);
    return 0;
  }
  bool restart = false;
  Configuration settings;
  if (what == "set") {
    if (arguments.size() != 3) throw Failure("usage: keptoractl config set KEY VALUE", 2);
    const auto found = std::find_if(Settings().begin(), Settings().end(),
                                    [&](const Setting& setting) { return arguments[1] == setting.key; });
    if (found == Settings().end()) throw Failure("no setting \"" + arguments[1] + "\" (config show lists them)", 2);
    if (!found->set) {
      throw Failure(std::string(found->key) + " is changed with config add-folder and remove-folder", 2);
    }
    settings = CurrentSettings(context.session, &settingsFile);
    found->set(settings, arguments[2]);
    restart = found->restarts;
  } else if (what == "add-folder" || what == "remove-folder") {
    if (arguments.size() != 2) throw Failure("usage: keptoractl config " + what + " PATH", 2);
    const std::wstring folder = Wide(AbsolutePath(arguments[1]));
    settings = CurrentSettings(context.session, &settingsFile);
    std::vector<std::wstring>& folders = settings.FoldersToBackup;
    const bool listed = std::find(folders.begin(), folders.end(), folder) != folders.end();
    if (what == "add-folder") {
      if (listed) throw Failure(Narrow(folder) + " is backed up already");
      folders.push_back(folder);
    } else {
      if (!listed) throw Failure(Narrow(folder) + " is not among the folders backed up");
      std::erase(folders, folder);
    }
    restart = true;
  } else {
    throw Failure("usage: keptoractl config show|set KEY VALUE|add-folder PATH|remove-folder PATH", 2);
  }
  Apply(context.session, settings, restart);
  // The engine keeps what it applied in its file: that file shows whether
  // it took the new settings (the data folder it adds to the exclusions
  // aside).
  const Configuration applied = CurrentSettings(context.session, &settingsFile, true);
  for (const Setting& setting : Settings()) {
    if (std::string(setting.key) != "ExcludeFolders" && setting.get(applied) != setting.get(settings)) {
      throw Failure("the engine did not take the new settings (its log says why)");
    }
  }
  context.out << "The engine applied the new settings.\n";
  Show(applied, context.out);
  return 0;
}

}  // namespace Keptoractl
