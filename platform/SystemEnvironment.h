#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Platform {

// The process and its user: environment variables, the user's folders, the
// process id and the machine's name. The default instance lives until
// process exit. Safe to call from any thread.
class SystemEnvironment {
 public:
  virtual ~SystemEnvironment() = default;

  static SystemEnvironment& Default();

  // nullopt when the variable is not set.
  virtual std::optional<std::string> GetVariable(const std::string& name) const = 0;

  // The user's home folder; nullopt when it cannot be found.
  virtual std::optional<std::string> HomeFolder() const = 0;
  // Per-user application data ($XDG_DATA_HOME, else ~/.local/share).
  virtual std::optional<std::string> ApplicationDataFolder() const = 0;
  // Per-user cache ($XDG_CACHE_HOME, else ~/.cache).
  virtual std::optional<std::string> CacheFolder() const = 0;
  // $TMPDIR when set and not empty, else /tmp. Never ends with '/' unless it is "/".
  virtual std::string TemporaryFolder() const = 0;

  // The process's working folder; nullopt when it cannot be told (removed).
  virtual std::optional<std::string> CurrentFolder() const = 0;

  virtual int64_t ProcessId() const = 0;
  // Whether a process with this id exists (also when it belongs to another
  // user); false for ids no process can have.
  virtual bool IsProcessAlive(int64_t pid) const = 0;
  virtual std::string HostName() const = 0;
  // The user's language as a language-REGION tag ("en-US"), from LC_ALL,
  // LC_MESSAGES or LANG; "en-US" when none names a language.
  virtual std::string LocaleName() const = 0;
  // The running kernel's release ("6.1.0-18-amd64"); empty when unknown.
  virtual std::string KernelRelease() const = 0;
};

// The Linux implementation, reading variables through `lookup` so that tests
// can check the folder rules without touching the real environment.
class PosixSystemEnvironment : public SystemEnvironment {
 public:
  using Lookup = std::function<std::optional<std::string>(const std::string&)>;

  PosixSystemEnvironment();  // reads the real environment
  explicit PosixSystemEnvironment(Lookup lookup);

  std::optional<std::string> GetVariable(const std::string& name) const override;
  std::optional<std::string> HomeFolder() const override;
  std::optional<std::string> ApplicationDataFolder() const override;
  std::optional<std::string> CacheFolder() const override;
  std::string TemporaryFolder() const override;
  std::optional<std::string> CurrentFolder() const override;
  int64_t ProcessId() const override;
  bool IsProcessAlive(int64_t pid) const override;
  std::string HostName() const override;
  std::string LocaleName() const override;
  std::string KernelRelease() const override;

 private:
  std::optional<std::string> XdgFolder(const char* variable, const char* homeRelative) const;

  Lookup lookup_;
};

}  // namespace Platform
