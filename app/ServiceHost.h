#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

namespace KeptoraNative {

// The service name, also the system log's ident.
inline constexpr char kServiceName[] = "Keptora Crawler";
inline constexpr char kServiceDescription[] =
    "Keptora backup service safely and securely saves your data so that you no longer have to worry about loosing "
    "your information";

// Where the service is installed and how systemd is driven. The unit folder
// and the systemctl command can be moved ($KEPTORA_SYSTEMD_UNIT_DIR,
// $KEPTORA_SYSTEMCTL) so that installing can be tried without a real
// systemd.
struct ServiceHostEnvironment {
  Platform::SystemServices& services;
  Platform::FileSystem& fileSystem;
  std::string unitFolder;
  std::string systemctl;
  std::string registryFolder;  // made writable for the service
  std::string stateFolder;     // the service's data folder
  // Where the package puts its unit, which a unit in `unitFolder` overrides.
  std::string packagedUnitFolder;
  static ServiceHostEnvironment Default();
};

// "install" or "uninstall" (any case) install or remove the service; any
// other first argument runs the service under systemd, or reports that no
// service manager started the program. Returns the exit status
// (ExitStatus): the engine's when it ran as the service.
int RunServiceControl(const std::vector<std::wstring>& args, std::ostream& out,
                      const ServiceHostEnvironment& environment = ServiceHostEnvironment::Default());

// One entry in the system log: the text, or text + " failed with error "
// + the last system error for a failure.
void ReportEvent(bool success, const std::string& text, std::ostream& out,
                 Platform::SystemServices& services = Platform::SystemServices::Default());

// The unit file's text for the program at `executable`.
std::string ServiceUnitText(const ServiceHostEnvironment& environment, const std::string& executable);
// `path` as one word of a unit's command line: quoted, with quotes and
// backslashes escaped and systemd's "%" and "$" expansions disarmed.
std::string UnitCommandWord(const std::string& path);

}  // namespace KeptoraNative
