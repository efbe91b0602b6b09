#include "app/EngineStartup.h"

#include "app/CommandLine.h"
#include "app/KeptoraController.h"
#include "app/ServiceHost.h"
#include "app/UIManager.h"
#include "app/SingleInstance.h"
#include "config/Configuration.h"
#include "config/DataFolder.h"
#include "config/StartupOptions.h"
#include "crawler/Drives.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "network/PersistentConnectionToken.h"
#include "platform/SystemServices.h"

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
  GetResourcesRepository();
  // Before any other thread exists: libcurl's global set-up, and SIGTERM
  // and SIGINT blocked so that they reach only the thread that turns them
  // into a stop request.
  Network::InitializeHttpLibrary();
  Platform::StopSignals::Block();
  if (args.size() < 2 || args[1] != L"--custom") {
    GetStartupOptions().runningAsService = true;
    RunServiceControl(args, out);
    return 0;
  }
  Platform::StopSignals::Watch([] { UI::GetUIManager().RequestStop(); });
  RunConsole(args, out, err);
  out.flush();
  return 0;
}

void RunEngine(const std::wstring& pidFilePath, std::ostream& out) {
  KeptoraController& controller = GetController();
  controller.StartNow();
  out << "Running.....\n" << std::flush;
  UI::GetUIManager().Run();
  Platform::FileSystem::Default().Delete(Ostrel::Text::WideToUtf8(pidFilePath));
}

}  // namespace KeptoraNative
