// config show | set KEY VALUE | add-folder PATH | remove-folder PATH: the
// engine's settings, changed by writing a new settings file the engine
// applies.
#include <algorithm>
#include <functional>
#include <iostream>

#include "config/Configuration.h"
#include "config/EngineSettings.h"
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
using KeptoraNative::EngineSettings;

// The shared settings file and the engine's own.
struct Settings {
  Configuration shared;
  EngineSettings engine;
};

struct Setting {
  const char* key;
  std::function<std::string(const Configuration&)> get;
  std::function<void(Configuration&, const std::string&)> set;  // none: shown only
  bool restarts = false;  // the backup starts again with the new value
};

// A setting of the engine's own file; the engine takes it without a restart.
struct EngineSetting {
  const char* key;
  std::function<std::string(const EngineSettings&)> get;
  std::function<void(EngineSettings&, const std::string&)> set;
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

const std::vector<Setting>& SharedSettings() {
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

const std::vector<EngineSetting>& OwnSettings() {
  static const std::vector<EngineSetting> settings = {
      {EngineSettings::kUploadWorkersKey,
       [](const EngineSettings& e) {
         return e.uploadWorkers ? std::to_string(*e.uploadWorkers) : std::to_string(e.UploadWorkers()) + " (default)";
       },
       [](EngineSettings& e, const std::string& v) {
         e.uploadWorkers = Number(v, 1, KeptoraNative::kMostUploadWorkers);
       }},
  };
  return settings;
}

// The engine's settings as it uses them: its files, with the folders it
// backs up now unless `fileOnly` (given on its command line, they reach the
// file only when it stops or applies new settings). A value of its own
// given on its command line is not in its file and not shown.
Settings CurrentSettings(EngineSession& session, std::wstring* settingsFile, bool fileOnly = false) {
  const KeptoraNative::Ipc::EngineDetails details = AskDetails(session);
  *settingsFile = details.dataFolder + L"/" + Configuration::kFileName;
  Settings settings;
  KeptoraNative::StartupOptions none;
  try {
    settings.shared.Load(*settingsFile, none, Platform::FileSystem::Default());
    settings.engine = EngineSettings::Load(Narrow(details.dataFolder) + "/" + EngineSettings::kFileName,
                                           Platform::FileSystem::Default())
                          .value_or(EngineSettings());
  } catch (const Ostrel::FileNotFoundException&) {
    throw Failure("the engine has no settings file yet (" + Narrow(*settingsFile) + "); it writes one when it stops");
  } catch (const OstrelException& e) {
    throw Failure("cannot read the engine's settings (run keptoractl as the engine's user or root): " +
                  Narrow(e.Message()));
  }
  if (fileOnly) return settings;
  if (std::optional<KeptoraNative::Model::BackupCycleRecord> cycle = AskCycle(session, 0)) {
    // An open cycle's figures are taken as it is asked; a closed one keeps
    // those of its end, which settings applied since then (and saved in the
    // file at once) have made old.
    using KeptoraNative::Model::CycleStatus;
    const bool closed = cycle->Status == CycleStatus::Completed || cycle->Status == CycleStatus::Aborted;
    Platform::FileInfo file;
    const bool appliedSince =
        closed &&
        Platform::FileSystem::Default().GetInfo(Narrow(*settingsFile), Platform::LinkPolicy::Follow, &file).ok() &&
        KeptoraNative::Utility::DateTime::FromTimeSpec(file.lastWrite) > cycle->TimeCompleted;
    std::vector<std::wstring> live = cycle->RunningStatisticsAtCompletion.BackupFolders();
    if (!live.empty() && !appliedSince) settings.shared.FoldersToBackup = live;
  }
  return settings;
}

std::string JsonList(const std::vector<std::wstring>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(JsonString(Narrow(item)));
  return JsonArray(texts);
}

// The settings as the page and scripts read them: every value as its text
// (passwords as whether they are set), the folder lists as lists.
void ShowJson(const Settings& settings, const std::wstring& settingsFile, std::ostream& out) {
  JsonObject values;
  for (const Setting& setting : SharedSettings()) values.Add(setting.key, setting.get(settings.shared));
  for (const EngineSetting& setting : OwnSettings()) values.Add(setting.key, setting.get(settings.engine));
  out << JsonObject()
             .Add("settingsFile", Narrow(settingsFile))
             .AddRaw("foldersToBackup", JsonList(settings.shared.FoldersToBackup))
             .AddRaw("excludeFolders", JsonList(settings.shared.ExcludeFolders))
             .AddRaw("settings", values.Text())
             .Text()
      << "\n";
}

void Show(const Settings& settings, std::ostream& out) {
  for (const Setting& setting : SharedSettings()) out << setting.key << " = " << setting.get(settings.shared) << "\n";
  for (const EngineSetting& setting : OwnSettings()) out << setting.key << " = " << setting.get(settings.engine) << "\n";
}

// Whether the engine keeps what was asked for (the data folder it adds to
// the exclusions aside).
bool Taken(const Settings& asked, const Settings& kept) {
  for (const Setting& setting : SharedSettings()) {
    if (std::string(setting.key) != "ExcludeFolders" && setting.get(kept.shared) != setting.get(asked.shared)) {
      return false;
    }
  }
  return kept.engine == asked.engine;
}

// Writes `settings` to a folder of this user's own (the engine's own file
// beside the shared one when `withOwn`: without it the engine keeps its own
// as they are, a value from its command line among them), has the engine
// apply them and waits until it has.
void Apply(EngineSession& session, Settings& settings, bool restart, bool withOwn) {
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
    settings.shared.Save(Configuration::kRootElement, Wide(file), files);
    if (withOwn) settings.engine.Save(folder + "/" + EngineSettings::kFileName, files);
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
  if (context.json && what != "show") throw Failure("--json goes with config show", 2);
  std::wstring settingsFile;
  if (what == "show") {
    if (arguments.size() != 1) throw Failure("usage: keptoractl config show", 2);
    const Settings settings = CurrentSettings(context.session, &settingsFile);
    if (context.json) {
      ShowJson(settings, settingsFile, context.out);
      return 0;
    }
    context.out << "# " << Narrow(settingsFile) << "\n";
    Show(settings, context.out);
    return 0;
  }
  bool restart = false;
  bool own = false;
  Settings settings;
  if (what == "set") {
    if (arguments.size() != 3) throw Failure("usage: keptoractl config set KEY VALUE", 2);
    const std::string& key = arguments[1];
    const auto shared = std::find_if(SharedSettings().begin(), SharedSettings().end(),
                                     [&](const Setting& setting) { return key == setting.key; });
    const auto ownSetting = std::find_if(OwnSettings().begin(), OwnSettings().end(),
                                         [&](const EngineSetting& setting) { return key == setting.key; });
    if (shared == SharedSettings().end() && ownSetting == OwnSettings().end()) {
      throw Failure("no setting \"" + key + "\" (config show lists them)", 2);
    }
    if (shared != SharedSettings().end() && !shared->set) {
      throw Failure(std::string(shared->key) + " is changed with config add-folder and remove-folder", 2);
    }
    settings = CurrentSettings(context.session, &settingsFile);
    if (shared != SharedSettings().end()) {
      shared->set(settings.shared, arguments[2]);
      restart = shared->restarts;
    } else {
      ownSetting->set(settings.engine, arguments[2]);
      own = true;
    }
  } else if (what == "add-folder" || what == "remove-folder") {
    if (arguments.size() != 2) throw Failure("usage: keptoractl config " + what + " PATH", 2);
    const std::wstring folder = Wide(AbsolutePath(arguments[1]));
    settings = CurrentSettings(context.session, &settingsFile);
    std::vector<std::wstring>& folders = settings.shared.FoldersToBackup;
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
  Apply(context.session, settings, restart, own);
  // The engine keeps what it applied in its files: they show whether it
  // took the new settings.
  const Settings applied = CurrentSettings(context.session, &settingsFile, true);
  if (!Taken(settings, applied)) throw Failure("the engine did not take the new settings (its log says why)");
  context.out << "The engine applied the new settings.\n";
  Show(applied, context.out);
  return 0;
}

}  // namespace Keptoractl
