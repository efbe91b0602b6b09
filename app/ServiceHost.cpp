#include "app/ServiceHost.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "app/EngineStartup.h"
#include "app/ExitStatus.h"
#include "app/SingleInstance.h"
#include "app/UIManager.h"
#include "config/DataFolder.h"
#include "config/StartupOptions.h"
#include "ipc/SocketLocation.h"
#include "foundation/ResetEvent.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

using Ipc::kServiceGroup;
using Ipc::kServiceUnit;

namespace {

std::string Lower(const std::wstring& text) {
  std::string lower = Ostrel::Text::WideToUtf8(Ostrel::Text::ToLower(text));
  return lower;
}

std::string UnitPath(const ServiceHostEnvironment& environment) {
  return environment.unitFolder + "/" + kServiceUnit;
}

int Systemctl(const ServiceHostEnvironment& environment, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), environment.systemctl);
  std::string ignored;
  return environment.services.RunCommand(arguments, &ignored);
}

// Writes the unit file; an existing one is an error, as a second service
// of the same name would be.
int CreateUnit(const ServiceHostEnvironment& environment, const std::string& executable) {
  const std::string path = UnitPath(environment);
  if (environment.fileSystem.Exists(path)) return EEXIST;
  // A line end in the path cannot be written into the unit.
  if (executable.find_first_of("\n\r") != std::string::npos) return EINVAL;
  Platform::Status status = environment.fileSystem.CreateDirectories(environment.unitFolder);
  std::unique_ptr<Platform::File> file;
  if (status.ok()) status = environment.fileSystem.CreateTruncate(path, Platform::Access::Write, &file);
  if (!status.ok()) return status.osError() != 0 ? status.osError() : EIO;
  const std::string text = ServiceUnitText(environment, executable);
  size_t written = 0;
  // systemd and the administrator's tools read units as any user.
  status = file->AllowEveryoneToRead();
  if (status.ok()) status = file->Write(text.data(), text.size(), &written);
  if (status.ok()) status = file->Close();
  return status.ok() ? 0 : (status.osError() != 0 ? status.osError() : EIO);
}

void StartInstalledService(const ServiceHostEnvironment& environment, std::ostream& out) {
  Systemctl(environment, {"daemon-reload"});
  int rc = Systemctl(environment, {"enable", kServiceUnit});
  if (rc == 0) rc = Systemctl(environment, {"start", kServiceUnit});
  if (rc != 0) {
    out << "StartService failed (" << rc << ")\n";
    out << "Error starting service\n";
    return;
  }
  out << "Service start pending...\n";
  // The unit is of type notify: "start" returns once the engine reported
  // that it runs, or failed.
  if (Systemctl(environment, {"is-active", "--quiet", kServiceUnit}) == 0) {
    out << "Service started successfully.\n";
    out << "Service started.\n";
  } else {
    out << "Service not started. \n";
    out << "Error starting service\n";
  }
}

// The service's group, made as a system group when there is none. Exit
// status of what failed; 0 when the group is there.
int EnsureServiceGroup(const ServiceHostEnvironment& environment) {
  std::string ignored;
  if (environment.services.RunCommand({"getent", "group", kServiceGroup}, &ignored) == 0) return 0;
  return environment.services.RunCommand({"groupadd", "--system", kServiceGroup}, &ignored);
}

void Install(const ServiceHostEnvironment& environment, std::ostream& out) {
  const std::string executable = environment.services.ExecutablePath();
  if (executable.empty()) {
    out << "Cannot install service (" << errno << ")\n";
    return;
  }
  // The unit runs with the group: without it the service could not start.
  if (const int failed = EnsureServiceGroup(environment); failed != 0) {
    out << "Cannot create the group " << kServiceGroup << " (groupadd ended with " << failed << ")\n";
    out << "Ending installation\n";
    ReportEvent(false, "Keptora Service installation", out, environment.services);
    out << "Ended installation\n";
    return;
  }
  // A unit here takes the place of the package's: the user must know
  // which program the service then runs.
  const std::string packaged = environment.packagedUnitFolder + "/" + kServiceUnit;
  if (!environment.packagedUnitFolder.empty() && environment.fileSystem.Exists(packaged)) {
    out << "The package's unit " << packaged << " is installed; the unit written to " << environment.unitFolder
        << " overrides it and runs " << executable << " until \"KeptoraCrawler uninstall\"\n";
  }
  int error = CreateUnit(environment, executable);
  if (error != 0) {
    out << "CreateService failed (" << error << ")\n";
  } else {
    out << "Service installed successfully\n";
    out << "Service description updated successfully.\n";
    StartInstalledService(environment, out);
  }
  out << "Ending installation\n";
  ReportEvent(true, "Keptora Service installed", out, environment.services);
  out << "Ended installation\n";
}

void StopService(const ServiceHostEnvironment& environment, std::ostream& out) {
  if (Systemctl(environment, {"is-active", "--quiet", kServiceUnit}) != 0) {
    out << "Service is already stopped.\n";
    return;
  }
  out << "Service stop pending...\n";
  int rc = Systemctl(environment, {"stop", kServiceUnit});
  if (rc != 0) {
    out << "ControlService failed (" << rc << ")\n";
    return;
  }
  out << "Service stopped successfully\n";
}

void Uninstall(const ServiceHostEnvironment& environment, std::ostream& out) {
  const std::string path = UnitPath(environment);
  if (!environment.fileSystem.Exists(path)) {
    out << "OpenService failed (" << ENOENT << ")\n";
  } else {
    StopService(environment, out);
    Systemctl(environment, {"disable", kServiceUnit});
    Platform::Status status = environment.fileSystem.Delete(path);
    if (status.ok()) {
      out << "Service deleted successfully\n";
    } else {
      out << "DeleteService failed (" << status.osError() << ")\n";
    }
    Systemctl(environment, {"daemon-reload"});
  }
  ReportEvent(true, "Keptora Service uninstalled", out, environment.services);
}

// The engine's run on the service's worker thread: pid file, then the
// engine until it stops.
int RunServiceWorker(std::ostream& out) {
  PidFileLock pidFile(GetPidFilePath(true, true), Platform::FileSystem::Default());
  std::string reason;
  switch (pidFile.Acquire(Platform::SystemEnvironment::Default().ProcessId(), &reason)) {
    case PidFileLock::Outcome::Locked:
      break;
    case PidFileLock::Outcome::Failed:
      // The service starts anyway: the pid file only tells others it runs.
      out << PidFileWriteFailure(pidFile, reason) << std::flush;
      break;
    case PidFileLock::Outcome::HeldByAnother:
      // Two engines on one data folder would overwrite each other's state.
      out << kAnotherInstance << reason << "\n" << std::flush;
      UI::GetUIManager().RequestStop();
      UI::engineStopped = true;
      return kExitNotStarted;
  }
  return RunEngine(pidFile.path(), out);
}

// The service's main: the engine runs on a worker thread until systemd asks
// the service to stop (SIGTERM) or the engine stops by itself.
int ServiceMain(const ServiceHostEnvironment& environment, std::ostream& out) {
  // The journal keeps everything written to standard output; a status block
  // every second would flood it.
  GetStartupOptions().statusDisplayMode = 0;
  Platform::StopSignals::Block();
  Ostrel::Threading::ResetEvent stopEvent(Ostrel::Threading::ResetEvent::Mode::Manual);
  // Declared after what it refers to, so that it ends (and its thread with
  // it) before they do.
  Platform::StopSignalWatcher stopSignals([&environment, &stopEvent](Platform::StopSignal signal) {
    // A service has no terminal to lose; a hang-up is no stop request.
    if (signal == Platform::StopSignal::HangUp) return;
    environment.services.NotifyServiceManager("STOPPING=1");
    stopEvent.Set();
  });
  environment.services.NotifyServiceManager("READY=1");
  std::future<int> worker = std::async(std::launch::async, [&out] { return RunServiceWorker(out); });
  while (!stopEvent.WaitFor(std::chrono::milliseconds(500))) {
    if (UI::engineStopped) break;
  }
  UI::GetUIManager().RequestStop();
  const int status = worker.get();
  environment.services.NotifyServiceManager("STOPPING=1");
  return status;
}

}  // namespace

ServiceHostEnvironment ServiceHostEnvironment::Default() {
  auto& environment = Platform::SystemEnvironment::Default();
  return ServiceHostEnvironment{Platform::SystemServices::Default(), Platform::FileSystem::Default(),
                                environment.GetVariable("KEPTORA_SYSTEMD_UNIT_DIR").value_or("/etc/systemd/system"),
                                environment.GetVariable("KEPTORA_SYSTEMCTL").value_or("systemctl"),
                                "/etc/keptora", "/var/lib/keptora", KEPTORA_PACKAGED_UNIT_DIR};
}

std::string UnitCommandWord(const std::string& path) {
  std::string word = "\"";
  for (char c : path) {
    switch (c) {
      case '"':
      case '\\':
        word += '\\';
        word += c;
        break;
      case '%':  // a specifier to systemd
        word += "%%";
        break;
      case '$':  // an environment variable to systemd
        word += "$$";
        break;
      default:
        word += c;
    }
  }
  return word + "\"";
}

std::string ServiceUnitText(const ServiceHostEnvironment& environment, const std::string& executable) {
  return "[Unit]\n"
         "Description=" + std::string(kServiceDescription) + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         // The sockets' folder and the sockets are the group's: its
         // members are the users who may talk to the service.
         "Group=" + std::string(kServiceGroup) + "\n"
         "ExecStart=" + UnitCommandWord(executable) + "\n"
         "Environment=KEPTORAHOME=" + environment.stateFolder + "\n"
         "StateDirectory=keptora\n"
         "StateDirectoryMode=0700\n"
         "RuntimeDirectory=keptora\n"
         "RuntimeDirectoryMode=3770\n"
         "ConfigurationDirectory=keptora\n"
         "UMask=0077\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=60\n"
         "Restart=on-failure\n"
         // The engine reads every folder it backs up (CAP_DAC_READ_SEARCH),
         // watches whole file systems (CAP_SYS_ADMIN for fanotify marks) and
         // writes only its state, runtime and machine-record folders.
         "CapabilityBoundingSet=CAP_DAC_READ_SEARCH CAP_SYS_ADMIN\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" + environment.registryFolder + "\n"
         "ProtectHome=read-only\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateIPC=yes\n"
         "PrivateMounts=yes\n"
         "DevicePolicy=closed\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "KeyringMode=private\n"
         "RestrictSUIDSGID=yes\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         // Local sockets (user interface, journal, service manager), the
         // servers over IPv4 and IPv6, and netlink for name resolution.
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void ReportEvent(bool success, const std::string& text, std::ostream& out, Platform::SystemServices& services) {
  int error = errno;
  std::string message = success ? text : text + " failed with error " + std::to_string(error);
  if (!services.WriteSystemLog(kServiceName, !success, message)) {
    out << "Error writing to event log: " << error << "\n";
  }
}

int RunServiceControl(const std::vector<std::wstring>& args, std::ostream& out,
                      const ServiceHostEnvironment& environment) {
  const std::string command = args.size() > 1 ? Lower(args[1]) : std::string();
  int status = kExitOk;
  if (command == "install") {
    Install(environment, out);
  } else if (command == "uninstall") {
    Uninstall(environment, out);
  } else if (environment.services.StartedByServiceManager()) {
    status = ServiceMain(environment, out);
  } else {
    // Started by hand: no service manager to connect to.
    errno = ENOTCONN;
    ReportEvent(false, "StartServiceCtrlDispatcher", out, environment.services);
    out << "StartServiceCtrlDispatcher failed with error " << ENOTCONN
        << ": not started by systemd (start the engine with --custom to run it in a console)\n";
    status = kExitNotStarted;
  }
  out << std::flush;
  return status;
}

}  // namespace KeptoraNative
