#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

namespace KeptoraNative::Model {

// The files that upload workers have taken from the pending queue and not
// yet finished with: each file is worked on by one worker at a time. Any
// thread.
class InFlightFiles {
 public:
  // Takes `path`; false when another worker has it.
  bool Claim(const std::wstring& path);
  void Release(const std::wstring& path);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::unordered_set<std::wstring> paths_;  // guarded by lock_
};

}  // namespace KeptoraNative::Model
