#pragma once

#include <cstdint>

namespace Platform {

// The resident memory of this process in bytes; 0 when it cannot be read.
int64_t ResidentMemoryBytes();

}  // namespace Platform
