/*
 * Levels 0 to 4 set a minimum pause, so a longer server delay still wins: at level 3, 800 becomes
 * 1500 but 4000 stays.
 */
#include "upload/ThrottleDelay.h"

#include <algorithm>

namespace KeptoraNative::Model {

int32_t ThrottleDelayMs(int32_t delayMs, int32_t throttleLevel, bool veryFast) {
  if (veryFast) return 0;
  switch (throttleLevel) {
    case 0:
      return std::max(delayMs, 60000);
    case 1:
      return std::max(delayMs, 30000);
    case 2:
      return std::max(delayMs, 5000);
    case 3:
      return std::max(delayMs, 1500);
    case 4:
      return std::max(delayMs, 1000);
    case 5:
      // Integer division: a delay of 1 becomes 0.
      return delayMs / 2;
    default:
      return delayMs;
  }
}

}  // namespace KeptoraNative::Model
