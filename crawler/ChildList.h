#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KeptoraNative {

class PathNode;

// A folder node's children, in the order they were added. A large folder
// also keeps them by name, so that finding a child does not scan its
// siblings: a crawl looks up every file it adds among those already there,
// which would cost the square of the folder's size.
class ChildList {
 public:
  using Storage = std::vector<std::unique_ptr<PathNode>>;

  ChildList();
  ~ChildList();
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;

  Storage::const_iterator begin() const { return items_.begin(); }
  Storage::const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::unique_ptr<PathNode>& operator[](size_t index) const { return items_[index]; }

  void push_back(std::unique_ptr<PathNode> child);
  // Takes `child` out; null when it is not one of them.
  std::unique_ptr<PathNode> Detach(PathNode* child);
  // The child whose stored name is exactly `name`, or null.
  PathNode* FindBytes(std::string_view name) const;

 private:
  // Folders up to this size are scanned, which is faster than hashing.
  static constexpr size_t kIndexFrom = 32;

  Storage items_;
  // Views of the children's names, which live as long as the children.
  std::unique_ptr<std::unordered_map<std::string_view, PathNode*>> byName_;
};

}  // namespace KeptoraNative
