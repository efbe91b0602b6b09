#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KeptoraNative::Model {

// The last failures of a dispatcher: the file and the server's last answer,
// the oldest dropped beyond the limit. Written by the dispatcher's thread,
// read by others.
class FailureList {
 public:
  static constexpr size_t kLimit = 100;

  void Add(std::wstring path, std::wstring answer) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.emplace_back(std::move(path), std::move(answer));
    if (entries_.size() > kLimit) entries_.pop_front();
  }

  std::vector<std::pair<std::wstring, std::wstring>> Entries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return {entries_.begin(), entries_.end()};
  }

 private:
  mutable std::mutex lock_;
  std::deque<std::pair<std::wstring, std::wstring>> entries_;
};

}  // namespace KeptoraNative::Model
