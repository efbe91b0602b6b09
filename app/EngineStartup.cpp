#include "app/EngineStartup.h"

#include "app/CommandLine.h"
#include "app/ExitStatus.h"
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
#include "foundation/Version.h"
#include "network/PersistentConnectionToken.h"
#include "platform/SystemEnvironment.h"
#include "platform/SystemServices.h"
#include "service/shadowcopy/CopyFolder.h"

namespace KeptoraNative {

namespace {

constexpr int kBuildNumber = 1122;

void SeedConsoleConfiguration(Configuration& configuration) {
  configuration.UserName = kConsolePlaceholderAccount;
  configuration.PassWord = kConsolePlaceholderAccount;
  configuration.FoldersToBackup = ListDrives(false);
}

int RunConsole(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
  StartupOptions& options = GetStartupOptions();
  Platform::SystemEnvironment& environment = Platform::SystemEnvironment::Default();
  Platform::FileSystem& fileSystem = Platform::FileSystem::Default();
  options.runningAsService = false;
  out << "Online Backup" << " Client\n";
  out << "v" << kKeptoraVersion << " Build " << kBuildNumber << "\n";
  SeedConsoleConfiguration(GetConfiguration());
  if (!ParseOptions(args, options, out)) return kExitBadCommandLine;
  ResolveOptionPaths(options, Ostrel::Text::Utf8ToWide(environment.CurrentFolder().value_or("/")));

  DiagnosticLog& log = DiagnosticLog::Instance();
  log.Configure(options.verbose, options.loggingEnabled);
  log.Write(std::wstring(kProductName) + L" service started");
  for (const std::string& warning : OptionWarnings(options, fileSystem)) {
    out << warning << "\n";
    log.Write(Ostrel::Text::Utf8ToWide(warning));
  }

  // The data folder first: when it cannot be made, the pid file in it
  // cannot be written either, and that is no other instance running.
  std::string problem;
  const std::wstring dataFolder = GetDataFolder(options, environment, fileSystem, &problem);
  if (dataFolder.empty()) {
    err << "HOME or KEPTORAHOME not defined, aborting";
    return kExitNotStarted;
  }
  if (!problem.empty()) {
    err << "Cannot use the data folder, aborting\n" << problem << "\n";
    return kExitNotStarted;
  }
  PidFileLock pidFile(GetPidFilePath(false, false), fileSystem);
  if (!CheckSingleInstance(pidFile, environment, out)) return kExitNotStarted;
  return RunEngine(pidFile.path(), out);
}

}  // namespace

int KeptoraMain(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
  // Answered before anything starts: the manual pages are made from these.
  if (args.size() == 2 && args[1] == L"--version") {
    out << "KeptoraCrawler " << kKeptoraVersion << " (build " << kBuildNumber << ")\n";
    return kExitOk;
  }
  if (args.size() == 2 && args[1] == L"--help") {
    PrintProgramHelp(out);
    return kExitOk;
  }
  GetResourcesRepository();
  // A closed standard output (piped into "head", say) must not end the
  // engine before it saved its state.
  Platform::StopSignals::IgnoreBrokenPipes();
  Network::InitializeHttpLibrary();
  if (args.size() < 2 || args[1] != L"--custom") {
    GetStartupOptions().runningAsService = true;
    return RunServiceControl(args, out);
  }
  // Before any other thread exists, so that the stop signals reach only the
  // watcher, which turns each into an orderly stop. A closed terminal
  // (SIGHUP) stops the engine like SIGTERM.
  Platform::StopSignals::Block();
  Platform::StopSignalWatcher stopSignals([](Platform::StopSignal) { UI::GetUIManager().RequestStop(); });
  const int status = RunConsole(args, out, err);
  out.flush();
  return status;
}

int RunEngine(const std::wstring& pidFilePath, std::ostream& out) {
  // Before any copy is taken: copies a killed run left are the user's data
  // in a place of ours.
  PrepareCopyFolder(Platform::FileSystem::Default(), Ostrel::Text::WideToUtf8(CopyFolderPath()),
                    DiagnosticLog::Instance());
  KeptoraController& controller = GetController();
  // A stop asked for while the settings loaded is honoured before any work
  // starts.
  if (!UI::GetUIManager().StopRequested()) {
    controller.StartNow();
    out << "Running.....\n" << std::flush;
  }
  UI::GetUIManager().Run();
  Platform::FileSystem::Default().Delete(Ostrel::Text::WideToUtf8(pidFilePath));
  if (controller.StateSavedAtStop()) return kExitOk;
  out << "The engine's state could not be saved at the stop; log.txt in the data folder says why\n" << std::flush;
  return kExitStateNotSaved;
}

}  // namespace KeptoraNative
