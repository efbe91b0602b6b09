/*
 * Manages the memory of path nodes, the links between them and the factories that make them. A
 * node and its name share one block, so freeing it needs a size that the destructor computes and
 * operator delete picks up through a thread-local. Factories return unattached nodes, and AddChild
 * then takes ownership and sets the parent.
 */
#include "crawler/PathNode.h"

#include "crawler/NodeAllocator.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// The size of the node being deleted on this thread, from its destructor to
// its deallocation (which runs right after it, on the same thread).
thread_local size_t t_deletingSize = 0;

}  // namespace

// Runs after the derived class has destroyed its children, whose own deletions overwrite the same
// variable, so the value left is this node's. A 104-byte object with a 9-byte name gives 113, the
// size Create allocated.
PathNode::~PathNode() { t_deletingSize = static_cast<size_t>(nameOffset_) + nameLength_; }

void PathNode::operator delete(void* memory) { NodeAllocator::Free(memory, t_deletingSize); }

void* PathNode::AllocateNode(size_t size) { return NodeAllocator::Allocate(size); }

// For Create when a constructor throws: operator delete does not run then, so the size is passed
// in.
void PathNode::FreeNode(void* memory, size_t size) { NodeAllocator::Free(memory, size); }

void PathNode::Save(PloverFiles::CFileBase& /*file*/) const {}

// The queue state form of directories and files arrives with the state
// files; until then nodes write nothing.
void PathNodeDirectory::Save(PloverFiles::CFileBase& /*file*/) const {}

void PathNodeFile::Save(PloverFiles::CFileBase& /*file*/) const {}

std::wstring PathNode::Name() const { return Ostrel::Text::Utf8ToWide(NameBytes()); }

std::unique_ptr<PathNode> PathNode::AddChild(std::unique_ptr<PathNode> child) {
  auto* slot = ChildSlot();
  // A non-null result means the caller still owns the child.
  if (slot == nullptr) return child;
  if (!*slot) *slot = std::make_unique<ChildList>();
  child->set_parent(this);
  (*slot)->push_back(std::move(child));
  return nullptr;
}

std::unique_ptr<PathNode> PathNode::DetachChild(PathNode* child) {
  auto* slot = ChildSlot();
  if (slot == nullptr || !*slot) return nullptr;
  return (*slot)->Detach(child);
}

// Falls back on CreateNode. A factory whose CreateNode forwards to this method must override it as
// well, or the two would call each other without end.
std::unique_ptr<PathNode> PathNodeFactoryBase::CreateNodeFromBytes(PathNode* parent, std::string_view name,
                                                                   bool intermediate) {
  return CreateNode(parent, Ostrel::Text::Utf8ToWide(name), intermediate);
}

std::unique_ptr<PathNode> PathNodeFactoryConcrete::CreateNode(PathNode* parent, std::wstring_view name,
                                                              bool intermediate) {
  return CreateNodeFromBytes(parent, Ostrel::Text::WideToUtf8(name), intermediate);
}

std::unique_ptr<PathNode> PathNodeFactoryConcrete::CreateNodeFromBytes(PathNode* /*parent*/, std::string_view name,
                                                                       bool intermediate) {
  // For a path of components a, b, c, the first two become directories and c a file.
  if (intermediate) return PathNode::Create<PathNodeDirectory>(name, false);
  return PathNode::Create<PathNodeFile>(name);
}

std::unique_ptr<PathNode> PathNodeFactoryConcreteDirectory::CreateNode(PathNode* parent, std::wstring_view name,
                                                                       bool intermediate) {
  return CreateNodeFromBytes(parent, Ostrel::Text::WideToUtf8(name), intermediate);
}

std::unique_ptr<PathNode> PathNodeFactoryConcreteDirectory::CreateNodeFromBytes(PathNode* /*parent*/,
                                                                                std::string_view name,
                                                                                bool /*intermediate*/) {
  return PathNode::Create<PathNodeDirectory>(name, markCrawled);
}

std::unique_ptr<PathNode> PathNodeFactoryGeneric::CreateNode(PathNode* /*parent*/, std::wstring_view name,
                                                             bool /*intermediate*/) {
  return PathNode::Create<PlainPathNode>(Ostrel::Text::WideToUtf8(name));
}

}  // namespace KeptoraNative
