/*
 * Finds, creates and compares nodes in a tree by walking a path one component at a time. Under
 * POSIX rules the path is converted to UTF-8 once and matched against stored bytes; under Windows
 * rules it is split as wide text and SameComponent decides what matches. The inserting functions
 * meet in Advance, which takes the sibling already found and turns to the factory only when there
 * is none or the caller has dropped it. Returned pointers are borrowed: the tree owns its nodes.
 */
#include "crawler/PathTree.h"

#include <type_traits>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// The components of a POSIX path as views into its UTF-8 bytes ("/" first
// for an absolute path). '/' never occurs inside a multi-byte character.
std::vector<std::string_view> PosixComponents(std::string_view bytes) {
  std::vector<std::string_view> components;
  // The leading slash is a component of its own, so "/a" and "a" lead to different nodes.
  if (!bytes.empty() && bytes.front() == '/') components.push_back(bytes.substr(0, 1));
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('/', start);
    if (end == std::string_view::npos) end = bytes.size();
    // Empty stretches are skipped, so doubled and trailing slashes add nothing: "/a//b/" gives
    // "/", "a", "b".
    if (end > start) components.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

PathNode* FindChildBytes(PathNode* node, std::string_view name) {
  // A node without a child list answers like a folder that lacks the name: null either way.
  const ChildList* children = node->children();
  return children == nullptr ? nullptr : children->FindBytes(name);
}

}  // namespace

std::vector<std::wstring> SplitPath(std::wstring_view path, const PathRules& rules) { return rules.Split(path); }

PathNode* FindChild(PathNode* node, std::wstring_view name, const PathRules& rules) {
  // Under POSIX rules names compare exactly: the stored bytes are compared
  // without decoding any sibling.
  if (!rules.IsWindows()) return FindChildBytes(node, Ostrel::Text::WideToUtf8(name));
  const ChildList* children = node->children();
  if (children == nullptr) return nullptr;
  // Equality is up to SameComponent here, so the byte lookup cannot stand in for this scan.
  for (const auto& child : *children) {
    if (rules.SameComponent(child->Name(), name)) return child.get();
  }
  return nullptr;
}

PathNode* FindNode(std::wstring_view path, PathNode* root, const PathRules& rules) {
  PathNode* current = root;
  if (!rules.IsWindows()) {
    // Must stay alive for the whole loop, because the components are views into it.
    const std::string bytes = Ostrel::Text::WideToUtf8(path);
    for (std::string_view component : PosixComponents(bytes)) {
      current = FindChildBytes(current, component);
      if (current == nullptr) return nullptr;
    }
    return current;
  }
  for (const auto& component : rules.Split(path)) {
    current = FindChild(current, component, rules);
    if (current == nullptr) return nullptr;
  }
  return current;
}

namespace {

// Attaches a node made by the factory below `current`.
template <class Name>
PathNode* CreateChild(PathNode* current, PathNode* root, PathNodeFactoryBase& factory, Name name,
                      bool intermediate) {
  // Tested before the factory runs, so no node is made that could not be attached.
  if (!current->CanHaveChildren()) return nullptr;  // the path runs through a file
  std::unique_ptr<PathNode> created;
  if constexpr (std::is_same_v<Name, std::string_view>) {
    created = factory.CreateNodeFromBytes(current, name, intermediate);
  } else {
    created = factory.CreateNode(current, name, intermediate);
  }
  // Taken before the move, which leaves `created` empty.
  PathNode* next = created.get();
  current->AddChild(std::move(created));
  // With a null parent at the top level, the climb in FullPath ends here and never meets the
  // root's empty name.
  if (current == root) next->set_parent(nullptr);
  return next;
}

// The next node of a walk that places a path: the existing `found` unless
// the caller drops it, else a new node.
template <class Name>
PathNode* Advance(PathNode* current, PathNode* found, PathNode* root, PathNodeFactoryBase& factory, Name name,
                  bool intermediate, const NodeInTheWay* inTheWay) {
  // For "/a/b", a folder node "a" is passed over without asking, a file node "a" is shown as
  // intermediate, and "b" is shown whatever it is. Once the callback returns true the node is
  // gone, so `found` is cleared and not touched again. If a file node "a" is kept, the next step
  // finds no child below it and CreateChild ends the walk with null.
  if (found != nullptr && inTheWay != nullptr && (!intermediate || !found->CanHaveChildren()) &&
      (*inTheWay)(found, intermediate)) {
    found = nullptr;
  }
  return found != nullptr ? found : CreateChild(current, root, factory, name, intermediate);
}

PathNode* Place(std::wstring_view path, PathNode* root, PathNodeFactoryBase& factory, const NodeInTheWay* inTheWay,
                const PathRules& rules) {
  PathNode* current = root;
  if (!rules.IsWindows()) {
    const std::string bytes = Ostrel::Text::WideToUtf8(path);
    const std::vector<std::string_view> components = PosixComponents(bytes);
    for (size_t i = 0; i < components.size(); ++i) {
      // Only the last component is not intermediate; the factory and the callback both learn this
      // from the flag.
      current = Advance(current, FindChildBytes(current, components[i]), root, factory, components[i],
                        i + 1 < components.size(), inTheWay);
      if (current == nullptr) return nullptr;
    }
    return current;
  }
  std::vector<std::wstring> components = rules.Split(path);
  for (size_t i = 0; i < components.size(); ++i) {
    current = Advance(current, FindChild(current, components[i], rules), root, factory,
                      std::wstring_view(components[i]), i + 1 < components.size(), inTheWay);
    if (current == nullptr) return nullptr;
  }
  return current;
}

}  // namespace

PathNode* FindOrCreateNode(std::wstring_view path, PathNode* root, PathNodeFactoryBase& factory,
                           const PathRules& rules) {
  return Place(path, root, factory, nullptr, rules);
}

PathNode* FindOrReplaceNode(std::wstring_view path, PathNode* root, PathNodeFactoryBase& factory,
                            const NodeInTheWay& inTheWay, const PathRules& rules) {
  return Place(path, root, factory, &inTheWay, rules);
}

PathNode* FindOrReplaceChild(PathNode* parent, std::wstring_view name, PathNodeFactoryBase& factory,
                             const NodeInTheWay& inTheWay, const PathRules& rules) {
  if (!rules.IsWindows()) {
    const std::string bytes = Ostrel::Text::WideToUtf8(name);
    const std::string_view view(bytes);
    // The null root never equals `parent`, so a new node keeps `parent` as its parent. That is
    // right only below the top level.
    return Advance(parent, FindChildBytes(parent, view), nullptr, factory, view, false, &inTheWay);
  }
  return Advance(parent, FindChild(parent, name, rules), nullptr, factory, name, false, &inTheWay);
}

std::wstring FullPath(const PathNode* node, const PathRules& rules) {
  std::vector<const PathNode*> chain;
  // Collected from the node upwards, hence read backwards below. `node` must not be null, or
  // back() would be called on an empty vector.
  for (const PathNode* at = node; at != nullptr; at = at->parent()) chain.push_back(at);
  std::wstring path = chain.back()->Name();
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) path = rules.Join(path, (*it)->Name());
  return path;
}

std::unique_ptr<PathNode> BuildPathChain(std::wstring_view path, const PathRules& rules) {
  std::unique_ptr<PathNode> root = PathNode::Create<PlainPathNode>("");
  PathNodeFactoryGeneric factory;
  FindOrCreateNode(path, root.get(), factory, rules);
  return root;
}

int32_t ComparePaths(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b,
                     const PathRules& rules) {
  // A longer path cannot be a prefix, and this test also keeps b[i] within bounds below.
  if (a.size() > b.size()) return -1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!rules.SameComponent(a[i], b[i])) return -1;
  }
  // "/a" against "/a/b/c" is 2 components against 4, so 2. An empty `a` is a prefix of everything.
  return static_cast<int32_t>(b.size() - a.size());
}

int32_t ComparePathChains(PathNode* a, PathNode* b, const PathRules& rules) {
  while (true) {
    // Both sides step down before comparing, so the roots' own names play no part. Only first
    // children are followed, which suits trees made by BuildPathChain.
    a = a->FirstChild();
    b = b->FirstChild();
    if (a == nullptr) break;
    if (b == nullptr || !rules.SameComponent(a->Name(), b->Name())) return -1;
  }
  int32_t deeper = 0;
  // When `a` runs out, `b` already stands one level past the last match, so it counts itself: "/a"
  // against "/a/b/c" stops at "b" and counts "b" and "c".
  for (; b != nullptr; b = b->FirstChild()) ++deeper;
  return deeper;
}

}  // namespace KeptoraNative
