/*
 * Keeps one process-wide flag, false at first, that callers share by reference.
 */
#include "tools/keptoractl/Interrupt.h"

namespace Keptoractl {

std::atomic<bool>& InterruptRequested() {
  static std::atomic<bool> requested{false};
  return requested;
}

}  // namespace Keptoractl
