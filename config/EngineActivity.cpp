/*
 * Holds the process-wide activity marks as separate atomics: each can be read or set without a
 * lock, but no two change as one step.
 */
#include "config/EngineActivity.h"

#include <atomic>

namespace KeptoraNative {

std::atomic<int64_t> idleSeconds{0};
std::atomic<bool> initializingBackup{false};
std::atomic<bool> flushingState{false};

namespace {

// Built on first use, so its starting time is that of the first call.
std::atomic<int64_t>& LastUIContactRaw() {
  static std::atomic<int64_t> raw{Utility::DateTime::Now().Raw()};
  return raw;
}

}  // namespace

Utility::DateTime LastUIContact() { return Utility::DateTime(LastUIContactRaw().load()); }

void SetLastUIContact(Utility::DateTime time) { LastUIContactRaw().store(time.Raw()); }

}  // namespace KeptoraNative
