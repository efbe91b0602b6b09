/*
 * Keeps a locked set of paths in which the first Claim wins; later claims of that path fail until
 * Release erases it.
 */
#include "queue/InFlightFiles.h"

namespace KeptoraNative::Model {

bool InFlightFiles::Claim(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return paths_.insert(path).second;
}

void InFlightFiles::Release(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(lock_);
  paths_.erase(path);
}

size_t InFlightFiles::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return paths_.size();
}

}  // namespace KeptoraNative::Model
