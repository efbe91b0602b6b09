#include "app/EngineStartup.h"

#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "config/Configuration.h"
#include "config/DataFolder.h"
#include "config/StartupOptions.h"
#include "crawler/Drives.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

constexpr char kVersion[] = "0.9.8";
constexpr int kBuildNumber = 1122;

void SeedConsoleConfiguration(Configuration& configuration) {
  configuration.UserName = kConsolePlaceholderAccount;
  configuration.PassWord = kConsolePlaceholderAccount;
  configuration.FoldersToBackup = ListDrives(false);
}

void RunConsole(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
  StartupOptions& options = GetStartupOptions();
  options.runningAsService = false;
  out << "Online Backup" << " Client\n";
  out << "v" << kVersion << " Build " << kBuildNumber << "\n";
  SeedConsoleConfiguration(GetConfiguration());
  if (!ParseOptions(args, options, out)) return;

  DiagnosticLog::Instance().Configure(options.verbose, options.loggingEnabled);
  DiagnosticLog::Instance().Write(std::wstring(kProductName) + L" service started");

  std::wstring pidPath = GetPidFilePath(false, false);
  if (!CheckSingleInstance(pidPath, Platform::SystemEnvironment::Default(), Platform::FileSystem::Default(), out)) {
    return;
  }
  if (GetDataFolder().empty()) {
    err << "HOME or KEPTORAHOME not defined, aborting";
    return;
  }
  RunEngine(pidPath, out);
}

}  // namespace

int KeptoraMain(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || args[1] != L"--custom") {
    GetStartupOptions().runningAsService = true;
    Seams::RunServiceHost(args, out, err);
    return 0;
  }
  RunConsole(args, out, err);
  out.flush();
  return 0;
}

void RunEngine(const std::wstring& pidFilePath, std::ostream& out) {
  DiagnosticLog::Instance().SetFile(DataFolderFile(L"log.txt"), std::wstring(kProductName) + L" log", true);
  out << "Start-up checks passed; the backup engine itself is not part of this build yet, so "
         "nothing is backed up. Stopping.\n";
  Platform::FileSystem::Default().Delete(Ostrel::Text::WideToUtf8(pidFilePath));
}

namespace Seams {

int RunServiceHost(const std::vector<std::wstring>& /*args*/, std::ostream& /*out*/, std::ostream& err) {
  err << "Service mode is not part of this build yet; start the engine with --custom.\n";
  return 0;
}

}  // namespace Seams

}  // namespace KeptoraNative
