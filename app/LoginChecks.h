#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/ControllerParts.h"
#include "network/CheckLogin.h"

namespace KeptoraNative {

// The controller's login checks: each check has a new checker, which
// replaces the last one (ending a check of it still in flight, and waiting
// for its thread). The status timer's thread and the main loop both check;
// a check on the caller's thread keeps its checker alive while it runs, so
// that a replacement or a Cancel from elsewhere can end it but not free it.
class LoginChecks final : public LoginCheckPart {
 public:
  explicit LoginChecks(Model::CheckLoginBase::Environment environment) : environment_(environment) {}
  ~LoginChecks() override { Cancel(); }

  void Check(bool asynchronous, const std::wstring& userName, const std::wstring& password) override;
  void Cancel() override;

  // The checker of the last check; null before the first and after Cancel.
  std::shared_ptr<Model::CheckLoginImpl> last();

 private:
  Model::CheckLoginBase::Environment environment_;
  std::mutex lock_;
  std::shared_ptr<Model::CheckLoginImpl> checker_;  // guarded by lock_
};

}  // namespace KeptoraNative
