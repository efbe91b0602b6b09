#include "app/LoginChecks.h"

#include <utility>

namespace KeptoraNative {

void LoginChecks::Check(bool asynchronous, const std::wstring& userName, const std::wstring& password) {
  auto next = std::make_shared<Model::CheckLoginImpl>(environment_);
  std::shared_ptr<Model::CheckLoginImpl> previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = std::exchange(checker_, next);
  }
  // Ends the previous check and waits for its thread, unless a check on
  // another thread still holds it (that thread frees it when it is done).
  if (previous) previous->Cancel();
  previous.reset();
  if (asynchronous) {
    next->CheckInBackground(userName, password);
  } else {
    next->CheckNow(userName, password);
  }
}

void LoginChecks::Cancel() {
  std::shared_ptr<Model::CheckLoginImpl> checker;
  {
    std::lock_guard<std::mutex> hold(lock_);
    checker = std::move(checker_);
  }
  if (checker) checker->Cancel();
}

std::shared_ptr<Model::CheckLoginImpl> LoginChecks::last() {
  std::lock_guard<std::mutex> hold(lock_);
  return checker_;
}

}  // namespace KeptoraNative
