#pragma once

#include <cstdint>

namespace KeptoraNative::Model {

// The pause between two segment exchanges: the server's delay `delayMs`
// under the user's throttle level (0 slowest to 5 fastest; other values take
// the server's delay as it is). None at all with `veryFast`.
int32_t ThrottleDelayMs(int32_t delayMs, int32_t throttleLevel, bool veryFast);

}  // namespace KeptoraNative::Model
