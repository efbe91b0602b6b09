#pragma once

#include <atomic>

namespace Ostrel {

// A switch that one thread flips while others read it (the console keys'
// verbose and dump switches, read by the workers). Copying an object that
// holds one copies the current value.
class SharedFlag {
 public:
  SharedFlag(bool value = false) : value_(value) {}  // NOLINT: a flag reads and assigns like a bool
  SharedFlag(const SharedFlag& other) : value_(other.Get()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    value_.store(other.Get());
    return *this;
  }
  SharedFlag& operator=(bool value) {
    value_.store(value);
    return *this;
  }

  bool Get() const { return value_.load(); }
  operator bool() const { return Get(); }  // NOLINT: as above
  // Flips the value in one step, so that two flips never make one.
  void Toggle() {
    bool seen = value_.load();
    while (!value_.compare_exchange_weak(seen, !seen)) {
    }
  }

 private:
  std::atomic<bool> value_;
};

}  // namespace Ostrel
