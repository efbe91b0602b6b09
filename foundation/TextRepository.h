#pragma once

#include <map>
#include <mutex>
#include <string>

namespace KeptoraNative {

// User-visible texts by key. A key without a stored text yields the key
// itself; "%%PROGRAMNAME%%" becomes the product name and
// "%%KEPTORA_WEBSITE_BASE%%" the web site's base name. Any thread.
class ResourcesRepository {
 public:
  virtual ~ResourcesRepository() = default;
  virtual std::wstring GetText(const std::wstring& key) const = 0;
};

class MacResourcesRepository final : public ResourcesRepository {
 public:
  MacResourcesRepository();
  std::wstring GetText(const std::wstring& key) const override;

 private:
  std::map<std::wstring, std::wstring> texts_;
};

// The process's repository (created on first use, never destroyed).
ResourcesRepository& GetResourcesRepository();
// GetResourcesRepository().GetText(key)
std::wstring GetText(const std::wstring& key);

}  // namespace KeptoraNative
