#pragma once

#include <cstddef>

namespace KeptoraNative {

// Memory for path nodes. Trees hold millions of small nodes of many sizes
// (each carries its name); a general-purpose allocator spends a header and
// up to 15 bytes of rounding on each. Here blocks come in 8-byte size
// classes carved from large slabs, without headers; freed blocks are kept
// for reuse by the same class. Any thread.
namespace NodeAllocator {

void* Allocate(size_t size);
// `size` must be the size given to Allocate.
void Free(void* block, size_t size);

}  // namespace NodeAllocator

}  // namespace KeptoraNative
