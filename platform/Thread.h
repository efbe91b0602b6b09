#pragma once

#include <cstdint>

namespace Platform {

// The kernel's id of the calling thread (what `ps -L` shows).
uint64_t CurrentThreadId();

// Lowers the calling thread to the idle scheduling class, so that it only
// runs when nothing else wants the processor. Best effort.
void LowerCurrentThreadToIdle();

}  // namespace Platform
