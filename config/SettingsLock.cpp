/*
 * One function-local mutex, created on first use, serves every caller.
 */
#include "config/SettingsLock.h"

namespace KeptoraNative {

std::shared_mutex& SettingsReplacementLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace KeptoraNative
