/*
 * Children sit in insertion order, and once a folder is large a hash index borrows their names and
 * pointers for lookups, so adding and detaching touch both.
 */
#include "crawler/ChildList.h"

#include "crawler/PathNode.h"

namespace KeptoraNative {

ChildList::ChildList() = default;

// Defined here, where PathNode is complete, because unique_ptr needs that to delete it.
ChildList::~ChildList() = default;

void ChildList::push_back(std::unique_ptr<PathNode> child) {
  if (byName_) {
    byName_->emplace(child->NameBytes(), child.get());
  } else if (items_.size() + 1 >= kIndexFrom) {
    // With 31 children held, the 32nd builds the index, which then stays even if the list shrinks.
    byName_ = std::make_unique<std::unordered_map<std::string_view, PathNode*>>();
    byName_->reserve(items_.size() * 2 + 2);
    for (const auto& item : items_) byName_->emplace(item->NameBytes(), item.get());
    byName_->emplace(child->NameBytes(), child.get());
  }
  items_.push_back(std::move(child));
}

std::unique_ptr<PathNode> ChildList::Detach(PathNode* child) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != child) continue;
    if (byName_) {
      auto named = byName_->find(child->NameBytes());
      // Another child of the same name may hold the entry, since emplace keeps the first; that
      // entry must stay.
      if (named != byName_->end() && named->second == child) byName_->erase(named);
    }
    std::unique_ptr<PathNode> detached = std::move(*it);
    items_.erase(it);
    return detached;
  }
  return nullptr;
}

PathNode* ChildList::FindBytes(std::string_view name) const {
  if (byName_) {
    auto found = byName_->find(name);
    return found == byName_->end() ? nullptr : found->second;
  }
  for (const auto& child : items_) {
    if (child->NameBytes() == name) return child.get();
  }
  return nullptr;
}

}  // namespace KeptoraNative
