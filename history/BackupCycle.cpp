/*
 * Tracks cycles created with a plain new expression in a per-thread set; nested recorders each put
 * the outer one back when they end.
 */
#include "history/BackupCycle.h"

#include <new>

namespace KeptoraNative::Model {

namespace {

thread_local std::unordered_set<void*>* recording = nullptr;

}  // namespace

void* BackupCycle::operator new(std::size_t size) {
  void* cycle = ::operator new(size);
  if (recording != nullptr) {
    try {
      recording->insert(cycle);
    } catch (...) {
      ::operator delete(cycle);
      throw;
    }
  }
  return cycle;
}

void BackupCycle::operator delete(void* cycle, std::size_t /*size*/) {
  if (recording != nullptr) recording->erase(cycle);
  ::operator delete(cycle);
}

CycleAllocations::CycleAllocations() : outer_(recording) { recording = &made_; }

CycleAllocations::~CycleAllocations() {
  // The outer set is put back first, so that the deletes below do not erase from made_ while the
  // loop walks it.
  recording = outer_;
  for (void* cycle : made_) delete static_cast<BackupCycle*>(cycle);
}

bool CycleAllocations::Keep(BackupCycle* cycle) { return made_.erase(cycle) == 1; }

}  // namespace KeptoraNative::Model
