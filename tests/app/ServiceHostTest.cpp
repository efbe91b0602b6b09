/*
 * Runs the install and uninstall commands against a fake system and a temporary folder, so no real
 * service or group is touched. A test sets the fake's switches, calls Run with a command word,
 * then compares the printed text, the unit file on disk, the recorded command lines and the system
 * log entries. The fake and the folder keep their state between Run calls within one test, which
 * is how repeated installs and uninstalls are checked. The hardening test is the exception: it
 * passes the generated unit text to the real systemd-analyze.
 */
#include "app/ServiceHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/TempFolder.h"

namespace {

using namespace KeptoraNative;

// systemctl as a table of answers; records every call.
struct FakeSystem : Platform::SystemServices {
  bool StartedByServiceManager() override { return false; }
  bool NotifyServiceManager(const std::string&) override { return false; }
  // Flattens ident, severity and text into one string, so a test can compare an entry whole.
  bool WriteSystemLog(const std::string& ident, bool error, const std::string& text) override {
    log.push_back(ident + (error ? " error: " : " info: ") + text);
    return true;
  }
  std::optional<int64_t> IdleMilliseconds() override { return std::nullopt; }
  // Records the arguments joined by single spaces, then answers by program name. The is-active
  // query is answered before systemctlWorks is looked at, so the two switches are independent.
  int RunCommand(const std::vector<std::string>& arguments, std::string*) override {
    std::string line;
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    calls.push_back(line);
    if (arguments[0] == "getent") return groupExists ? 0 : 2;
    if (arguments[0] == "groupadd") {
      // Remembers the outcome: after a groupadd that worked, the next getent finds the group.
      groupExists = groupaddWorks;
      return groupaddWorks ? 0 : 10;
    }
    if (arguments.size() > 1 && arguments[1] == "is-active") return active ? 0 : 3;
    return systemctlWorks ? 0 : -1;
  }
  std::string ExecutablePath() override { return "/opt/keptora/KeptoraCrawler"; }

  bool systemctlWorks = true;
  // Start and stop commands do not change this; a test sets it to the state it wants reported.
  bool active = true;
  bool groupExists = false;
  bool groupaddWorks = true;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

class ServiceHost : public testing::Test {
 protected:
  // Only the unit folders lie in the temporary folder. The packaged one holds a unit only if a
  // test puts it there.
  ServiceHostEnvironment Environment() {
    return ServiceHostEnvironment{system_, Platform::FileSystem::Default(), dir_.Child("units"), "systemctl",
                                  "/etc/keptora", "/var/lib/keptora", dir_.Child("packaged")};
  }
  // The program name goes first, as in a real argument list, and the command second.
  std::string Run(const std::wstring& command) {
    std::ostringstream out;
    RunServiceControl({L"KeptoraCrawler", command}, out, Environment());
    return out.str();
  }

  KeptoraTest::TempFolder dir_;
  FakeSystem system_;
};

// Quotes keep a path with spaces in one word. Percent and dollar signs are doubled because systemd
// would otherwise expand them as specifiers and variables; quotes and backslashes get a backslash.
// So /opt/100%/run becomes "/opt/100%%/run".
TEST(ServiceUnit, TheProgramPathIsOneWordThatSystemdTakesLiterally) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/keptora/KeptoraCrawler", "\"/opt/keptora/KeptoraCrawler\""},
      {"/opt/my backup/KeptoraCrawler", "\"/opt/my backup/KeptoraCrawler\""},
      {"/opt/100%/run", "\"/opt/100%%/run\""},
      {"/opt/$HOME/run", "\"/opt/$$HOME/run\""},
      {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
  };
  for (const auto& [path, word] : cases) EXPECT_EQ(UnitCommandWord(path), word) << path;
}

// The unit's hardening, as systemd itself scores it, where systemd-analyze
// is installed.
TEST_F(ServiceHost, TheUnitIsHardenedAsSystemdScoresIt) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string unit = dir_.Child("keptora-crawler.service");
  dir_.WriteFile("keptora-crawler.service", ServiceUnitText(Environment(), "/opt/keptora/KeptoraCrawler"));
  // Offline mode scores the file itself, without a loaded service. Errors are merged into the
  // output so that a failed assertion shows them.
  const std::string command = "/usr/bin/systemd-analyze security --offline=yes --no-pager '" + unit + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  const std::string marker = "Overall exposure level for keptora-crawler.service: ";
  const size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  // stod reads the number right after the marker and stops at the first character that cannot
  // belong to it. A lower score means less exposure.
  EXPECT_LE(std::stod(output.substr(at + marker.size())), 3.0) << output;
}

TEST_F(ServiceHost, InstallWritesEnablesAndStartsTheUnit) {
  std::string out = Run(L"INSTALL");
  EXPECT_EQ(out,
            "Service installed successfully\n"
            "Service description updated successfully.\n"
            "Service start pending...\n"
            "Service started successfully.\n"
            "Service started.\n"
            "Ending installation\n"
            "Ended installation\n");
  std::string unit = dir_.ReadFile("units/keptora-crawler.service");
  // The line end in most of these pins the whole value: a longer value with the same beginning
  // would not match.
  for (const char* line : {"Description=Keptora backup service safely and securely saves your data",
                           "ExecStart=\"/opt/keptora/KeptoraCrawler\"\n", "Type=notify\n", "NoNewPrivileges=yes\n",
                           "ProtectSystem=strict\n", "ProtectHome=read-only\n", "PrivateTmp=yes\n", "UMask=0077\n",
                           "Environment=KEPTORAHOME=/var/lib/keptora\n", "WantedBy=multi-user.target\n",
                           "Group=keptora\n", "RuntimeDirectoryMode=3770\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // The order counts: the group exists before the unit that names it is started, and systemd
  // rereads its units before it is asked to enable and start the new one. The is-active query
  // comes last, to confirm the start.
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"getent group keptora", "groupadd --system keptora",
                                                     "systemctl daemon-reload", "systemctl enable keptora-crawler.service",
                                                     "systemctl start keptora-crawler.service",
                                                     "systemctl is-active --quiet keptora-crawler.service"}));
  EXPECT_EQ(system_.log, std::vector<std::string>{"Keptora Crawler info: Keptora Service installed"});

  system_.calls.clear();
  std::string again = Run(L"install");
  // A match at position 0 means "starts with". The unit file from the first install is still
  // there, so this one stops before any systemctl call.
  EXPECT_EQ(again.rfind("CreateService failed (17)\nEnding installation\n", 0), 0u) << again;
  EXPECT_EQ(system_.log.size(), 2u) << "the second install still reports";
  EXPECT_EQ(system_.calls, std::vector<std::string>{"getent group keptora"}) << "the group is made once";
}

// A build's own unit beside the package's: installed, with a word on which
// one the service now runs.
TEST_F(ServiceHost, InstallSaysItOverridesThePackagesUnit) {
  std::filesystem::create_directories(dir_.Child("packaged"));
  // Shares its file name with the installed unit; the content hardly matters.
  dir_.WriteFile("packaged/keptora-crawler.service", "[Service]\n");
  const std::string out = Run(L"install");
  EXPECT_EQ(out.rfind("The package's unit " + dir_.Child("packaged/keptora-crawler.service") +
                          " is installed; the unit written to " + dir_.Child("units") +
                          " overrides it and runs /opt/keptora/KeptoraCrawler until \"KeptoraCrawler uninstall\"\n"
                          "Service installed successfully\n",
                      0),
            0u)
      << out;
}

// The unit runs with the service's group: without it nothing is installed.
TEST_F(ServiceHost, InstallWithoutTheGroupInstallsNothing) {
  system_.groupaddWorks = false;
  // The group step comes before the unit is written, so a failure there leaves no file behind.
  EXPECT_EQ(Run(L"install"), "Cannot create the group keptora (groupadd ended with 10)\nEnding installation\nEnded installation\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("units/keptora-crawler.service")));
}

TEST_F(ServiceHost, InstallWithoutSystemdSaysTheStartFailed) {
  system_.systemctlWorks = false;
  std::string out = Run(L"install");
  EXPECT_NE(out.find("StartService failed (-1)\nError starting service\n"), std::string::npos) << out;
  // A failed start does not undo the install: the unit stays on disk.
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("units/keptora-crawler.service")));
}

TEST_F(ServiceHost, UninstallStopsAndRemovesTheUnit) {
  // No unit file exists yet, so there is nothing to stop or delete.
  EXPECT_EQ(Run(L"uninstall"), "OpenService failed (2)\n") << "nothing installed";
  Run(L"install");
  system_.calls.clear();
  // With the service reported inactive, uninstall skips the stop and goes straight to deleting;
  // the second round below takes the other branch.
  system_.active = false;
  EXPECT_EQ(Run(L"Uninstall"), "Service is already stopped.\nService deleted successfully\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("units/keptora-crawler.service")));
  EXPECT_EQ(system_.log.back(), "Keptora Crawler info: Keptora Service uninstalled");

  Run(L"install");
  system_.active = true;
  EXPECT_EQ(Run(L"uninstall"), "Service stop pending...\nService stopped successfully\nService deleted successfully\n");
}

TEST_F(ServiceHost, StartedByHandItReportsTheDispatcherFailure) {
  // Any word that is not a control command leads to the service start, which fails here because
  // the fake denies being started by the service manager. The failure must reach both the console
  // and the system log, there as an error.
  std::string out = Run(L"--verbose");
  EXPECT_EQ(out.rfind("StartServiceCtrlDispatcher failed with error", 0), 0u) << out;
  ASSERT_EQ(system_.log.size(), 1u);
  EXPECT_EQ(system_.log[0].rfind("Keptora Crawler error: StartServiceCtrlDispatcher failed with error ", 0), 0u);
}

}  // namespace
