#pragma once

#include <mutex>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Status.h"

namespace Platform {

// Machine-wide string values that programs running under other accounts can
// read, addressed by a backslash-separated key path and a value name. Key
// paths compare case-insensitively. Safe to call from any thread.
class Registry {
 public:
  virtual ~Registry() = default;

  // The machine's store: under $KEPTORA_REGISTRY_ROOT when set, else
  // /etc/keptora. Never destroyed.
  static Registry& Default();

  // NotFound when the value does not exist.
  virtual Status ReadString(const std::string& keyPath, const std::string& valueName, std::string* value) = 0;
  virtual Status WriteString(const std::string& keyPath, const std::string& valueName,
                             const std::string& value) = 0;
};

// The Linux store: one text file, "registry", in a root folder, one
// "key\path\value=data" line per value (data escaped so that it stays on one
// line). Rewritten through a temporary file and a rename, so readers never
// see half a file.
class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::string rootFolder, FileSystem& fileSystem = FileSystem::Default());

  Status ReadString(const std::string& keyPath, const std::string& valueName, std::string* value) override;
  Status WriteString(const std::string& keyPath, const std::string& valueName, const std::string& value) override;

  const std::string& rootFolder() const { return root_; }

 private:
  Status ReadAll(std::string* content);

  std::string root_;
  FileSystem& fileSystem_;
  std::mutex lock_;  // serialises read-modify-write cycles of this process
};

}  // namespace Platform
