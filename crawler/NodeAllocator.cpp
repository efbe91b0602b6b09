#include "crawler/NodeAllocator.h"

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace KeptoraNative::NodeAllocator {

namespace {

constexpr size_t kGranule = 8;
constexpr size_t kLargestClass = 512;  // larger blocks go to the general allocator
constexpr size_t kSlabBytes = 256 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

class Pool {
 public:
  void* Allocate(size_t size) {
    size_t cls = (size + kGranule - 1) / kGranule;
    std::lock_guard<std::mutex> hold(lock_);
    if (FreeBlock* block = free_[cls]) {
      free_[cls] = block->next;
      return block;
    }
    size_t bytes = cls * kGranule;
    if (slabUsed_ + bytes > kSlabBytes || slabs_.empty()) {
      slabs_.push_back(std::make_unique_for_overwrite<std::byte[]>(kSlabBytes));
      slabUsed_ = 0;
    }
    void* block = slabs_.back().get() + slabUsed_;
    slabUsed_ += bytes;
    return block;
  }

  void Free(void* block, size_t size) {
    size_t cls = (size + kGranule - 1) / kGranule;
    std::lock_guard<std::mutex> hold(lock_);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = free_[cls];
    free_[cls] = freed;
  }

 private:
  std::mutex lock_;
  std::array<FreeBlock*, kLargestClass / kGranule + 1> free_{};  // guarded by lock_
  std::vector<std::unique_ptr<std::byte[]>> slabs_;              // guarded by lock_
  size_t slabUsed_ = 0;                                          // guarded by lock_
};

Pool& ThePool() {
  static auto* pool = new Pool();  // never destroyed: nodes may outlive static destruction
  return *pool;
}

}  // namespace

// Under AddressSanitizer every node gets its own allocation, so that misuse
// of a freed node is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

void* Allocate(size_t size) {
  if (!kPooled || size > kLargestClass) return ::operator new(size);
  return ThePool().Allocate(size);
}

void Free(void* block, size_t size) {
  if (block == nullptr) return;
  if (!kPooled || size > kLargestClass) {
    ::operator delete(block);
    return;
  }
  ThePool().Free(block, size);
}

}  // namespace KeptoraNative::NodeAllocator
