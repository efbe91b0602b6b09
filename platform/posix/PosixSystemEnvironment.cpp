/*
 * Answers questions about the process's surroundings on POSIX, such as folders, process ids, host
 * name and locale. Folder and locale settings are read through lookup_, which a caller can replace
 * at construction; the rest asks the system directly. The data and cache folders share one helper
 * that falls back to the home folder, which in turn falls back to the password database.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/SystemEnvironment.h"

namespace Platform {

namespace {

std::optional<std::string> RealLookup(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Stops at one character so that the root stays "/"; "/home/a//" becomes "/home/a".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace

PosixSystemEnvironment::PosixSystemEnvironment() : lookup_(RealLookup) {}

PosixSystemEnvironment::PosixSystemEnvironment(Lookup lookup) : lookup_(std::move(lookup)) {}

std::optional<std::string> PosixSystemEnvironment::GetVariable(const std::string& name) const {
  return lookup_(name);
}

std::optional<std::string> PosixSystemEnvironment::HomeFolder() const {
  auto home = lookup_("HOME");
  if (home && !home->empty()) return WithoutTrailingSlash(*home);
  // No HOME: ask the password database, as a service started without an
  // environment would need.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // A zero return with a null result means the user has no entry. pw_dir points into buffer, so
  // the path is copied out before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return WithoutTrailingSlash(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> PosixSystemEnvironment::XdgFolder(const char* variable,
                                                             const char* homeRelative) const {
  auto value = lookup_(variable);
  // The base-directory rules ignore relative values.
  if (value && value->starts_with('/')) return WithoutTrailingSlash(*value);
  auto home = HomeFolder();
  if (!home) return std::nullopt;
  // A home of "/" contributes nothing, giving "/.cache" rather than "//.cache".
  return (*home == "/" ? std::string() : *home) + "/" + homeRelative;
}

std::optional<std::string> PosixSystemEnvironment::ApplicationDataFolder() const {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> PosixSystemEnvironment::CacheFolder() const {
  return XdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string PosixSystemEnvironment::TemporaryFolder() const {
  auto value = lookup_("TMPDIR");
  if (value && !value->empty()) return WithoutTrailingSlash(*value);
  return "/tmp";
}

int64_t PosixSystemEnvironment::ProcessId() const { return static_cast<int64_t>(::getpid()); }

bool PosixSystemEnvironment::IsProcessAlive(int64_t pid) const {
  // Out of pid_t's range a value would wrap to another process's id.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing; it only checks that the process could be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

std::optional<std::string> PosixSystemEnvironment::CurrentFolder() const {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only a buffer that is too small is worth a retry. Sizes double from 4096, and a failure at
    // 2097152 ends the loop.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string PosixSystemEnvironment::HostName() const {
  char name[256] = {};
  // The last byte stays zero from the initialisation, so a name that fills the rest is still
  // terminated.
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

std::string PosixSystemEnvironment::LocaleName() const {
  // The first non-empty variable decides: "de_DE.UTF-8" gives "de-DE", while "C.UTF-8" is cut to
  // "C" and ends the search with the default, even if a later variable names a language.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = lookup_(variable);
    if (!value || value->empty()) continue;
    // language[_territory][.codeset][@modifier]
    std::string name = value->substr(0, value->find_first_of(".@"));
    if (name == "C" || name == "POSIX") break;
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    return name;
  }
  return "en-US";
}

std::string PosixSystemEnvironment::KernelRelease() const {
  struct utsname name {};
  if (::uname(&name) != 0) return std::string();
  return name.release;
}

SystemEnvironment& SystemEnvironment::Default() {
  static auto* instance = new PosixSystemEnvironment();  // never destroyed: used until exit
  return *instance;
}

}  // namespace Platform
