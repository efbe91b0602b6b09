#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive/set_hook.hpp>

#include "crawler/ChildList.h"
#include "crawler/FileQueueInfo.h"

namespace PloverFiles {
class CFileBase;
}

namespace KeptoraNative {

class PathNodeDirectory;
class PathNodeFile;
class PathNode;


// One component of a path in a tree of paths. A node owns its children;
// deleting a node deletes its subtree. Nodes are made only through
// PathNode::Create (usually by a factory), because the name is stored in the
// same allocation, right behind the object: trees hold millions of nodes.
// A tree takes no lock; its owner serialises access.
class PathNode {
 public:
  // node flags
  static constexpr uint32_t kForced = 1;

  PathNode(const PathNode&) = delete;
  PathNode& operator=(const PathNode&) = delete;

  // Writes the node in the queue state form; the base writes nothing.
  virtual void Save(PloverFiles::CFileBase& file) const;
  virtual PathNodeDirectory* AsDirectory() { return nullptr; }
  virtual PathNodeFile* AsFile() { return nullptr; }
  virtual ~PathNode();

  // The component, with its case preserved.
  std::wstring Name() const;
  // The component as UTF-8 bytes (escaped bytes restored), as stored.
  std::string_view NameBytes() const {
    return std::string_view(reinterpret_cast<const char*>(this) + nameOffset_, nameLength_);
  }

  // Null for a node directly under a tree's root, and for the root.
  PathNode* parent() const { return parent_; }
  void set_parent(PathNode* parent) { parent_ = parent; }

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = static_cast<uint8_t>(flags); }

  // Whether the node can hold children (file nodes cannot).
  bool CanHaveChildren() { return ChildSlot() != nullptr; }
  // The children in insertion order; null until the first AddChild.
  const ChildList* children() { auto* slot = ChildSlot(); return slot ? slot->get() : nullptr; }
  size_t ChildCount() { auto* list = children(); return list ? list->size() : 0; }
  PathNode* ChildAt(size_t index) { return (*children())[index].get(); }
  // The first child, or null.
  PathNode* FirstChild() { return ChildCount() > 0 ? ChildAt(0) : nullptr; }

  // Appends a child and sets its parent to this node. Refused (the child
  // is returned) when this node cannot hold children.
  std::unique_ptr<PathNode> AddChild(std::unique_ptr<PathNode> child);
  // Takes a child out of the children array; null when it is not a child.
  std::unique_ptr<PathNode> DetachChild(PathNode* child);

  static void* AllocateNode(size_t size);
  static void FreeNode(void* memory, size_t size);

  // Makes a node of class T named `name` (UTF-8 bytes); `args` go to T's
  // constructor.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(std::string_view name, Args&&... args);

  // Nodes live in the node allocator. A node's size includes its name, so
  // the header's destructor notes it for the deallocation that follows.
  static void operator delete(void* memory);

 protected:
  PathNode() = default;
  // The children array of classes that have one.
  virtual std::unique_ptr<ChildList>* ChildSlot() { return nullptr; }

 private:
  // Header fields are kept small: the record of a file node continues in the
  // header's tail padding.
  PathNode* parent_ = nullptr;
  uint8_t flags_ = 0;        // only the forced bit is used
  uint8_t nameOffset_ = 0;   // from the start of the object to the name bytes
  uint16_t nameLength_ = 0;
};

// A node of a comparison chain: a component and children, nothing else.
class PlainPathNode final : public PathNode {
 protected:
  std::unique_ptr<ChildList>* ChildSlot() override { return &children_; }

 private:
  friend class PathNode;
  PlainPathNode() = default;
  std::unique_ptr<ChildList> children_;
};

class PathNodeDirectory final : public PathNode {
 public:
  PathNodeDirectory* AsDirectory() override { return this; }
  void Save(PloverFiles::CFileBase& file) const override;

  // Enumerated in the current crawl pass, or only an ancestor not to be
  // enumerated itself.
  bool crawled = false;
  // Set by the work-list search when nothing below this node is left to
  // enumerate; cleared on the node and its ancestors when that changes.
  bool searchDone = false;

 protected:
  std::unique_ptr<ChildList>* ChildSlot() override { return &children_; }

 private:
  friend class PathNode;
  explicit PathNodeDirectory(bool isCrawled) : crawled(isCrawled) {}
  std::unique_ptr<ChildList> children_;
};

class PathNodeFile final : public PathNode {
 public:
  PathNodeFile* AsFile() override { return this; }
  void Save(PloverFiles::CFileBase& file) const override;

  // The record, all zero and without strings when the node is made.
  StoredFileRecord record;

  // Links the node into its container's priority index, without an
  // allocation of its own. The container unlinks a node before deleting it.
  using IndexHook = boost::intrusive::set_member_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>,
                                                      boost::intrusive::optimize_size<true>>;
  IndexHook indexHook;

 private:
  friend class PathNode;
  PathNodeFile() = default;
};

// Makes the nodes FindOrCreateNode inserts.
class PathNodeFactoryBase {
 public:
  virtual ~PathNodeFactoryBase() = default;
  // A new unattached node named `name` for the component below `parent`;
  // `intermediate` is true for every component but the last of the path.
  virtual std::unique_ptr<PathNode> CreateNode(PathNode* parent, std::wstring_view name, bool intermediate) = 0;
  // The same with the name as stored (UTF-8 bytes), which spares the tree
  // two conversions per node it makes.
  virtual std::unique_ptr<PathNode> CreateNodeFromBytes(PathNode* parent, std::string_view name, bool intermediate);
};

// Directories (not crawled) for intermediate components, a file for the last.
class PathNodeFactoryConcrete : public PathNodeFactoryBase {
 public:
  std::unique_ptr<PathNode> CreateNode(PathNode* parent, std::wstring_view name, bool intermediate) override;
  std::unique_ptr<PathNode> CreateNodeFromBytes(PathNode* parent, std::string_view name, bool intermediate) override;
};

// Directories only, each starting with `crawled` = markCrawled.
class PathNodeFactoryConcreteDirectory : public PathNodeFactoryBase {
 public:
  explicit PathNodeFactoryConcreteDirectory(bool markCrawled = false) : markCrawled(markCrawled) {}
  std::unique_ptr<PathNode> CreateNode(PathNode* parent, std::wstring_view name, bool intermediate) override;
  std::unique_ptr<PathNode> CreateNodeFromBytes(PathNode* parent, std::string_view name, bool intermediate) override;
  bool markCrawled;
};

// Plain nodes, for comparison chains.
class PathNodeFactoryGeneric : public PathNodeFactoryBase {
 public:
  std::unique_ptr<PathNode> CreateNode(PathNode* parent, std::wstring_view name, bool intermediate) override;
};

template <class T, class... Args>
std::unique_ptr<T> PathNode::Create(std::string_view name, Args&&... args) {
  static_assert(sizeof(T) < 0x100);
  if (name.size() > 0xFFFF) name = name.substr(0, 0xFFFF);
  void* memory = AllocateNode(sizeof(T) + name.size());
  T* node;
  try {
    node = ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    FreeNode(memory, sizeof(T) + name.size());
    throw;
  }
  PathNode* base = node;
  base->nameOffset_ = static_cast<uint8_t>(sizeof(T) - (reinterpret_cast<char*>(base) - reinterpret_cast<char*>(node)));
  base->nameLength_ = static_cast<uint16_t>(name.size());
  name.copy(reinterpret_cast<char*>(node) + sizeof(T), name.size());
  return std::unique_ptr<T>(node);
}

// Memory per file decides how large a backup the engine can hold: the record
// shares the header's tail and the whole node stays at 112 bytes before its
// name (104 before the version stamp, which spares a changed file's content
// being taken for the version backed up).
static_assert(sizeof(PathNodeFile) <= 112, "a file node grew");

}  // namespace KeptoraNative
