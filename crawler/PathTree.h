#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/PathNode.h"
#include "foundation/PathRules.h"

namespace KeptoraNative {

// Operations on trees of PathNodes. A tree has a root with an empty name;
// the nodes directly under it keep a null parent. Every insertion looks for
// an existing sibling first, so sibling names are unique under `rules`.
//
// A node never turns into the other kind. FindOrCreateNode cannot place a
// path whose intermediate component is a file node (it returns null), and a
// path whose last component exists with the other kind returns that node, so
// callers check AsFile() or AsDirectory(). FindOrReplaceNode lets the caller
// drop such a node instead, for a path that changed kind on disk.

std::vector<std::wstring> SplitPath(std::wstring_view path, const PathRules& rules = PathRules::Native());

// The child named `name`, or null; a linear scan in insertion order.
PathNode* FindChild(PathNode* node, std::wstring_view name, const PathRules& rules = PathRules::Native());

// `root` itself for a path without components; null when a component is missing.
PathNode* FindNode(std::wstring_view path, PathNode* root, const PathRules& rules = PathRules::Native());

// As FindNode, creating missing components with `factory`. Null when the
// path runs through a file node.
PathNode* FindOrCreateNode(std::wstring_view path, PathNode* root, PathNodeFactoryBase& factory,
                           const PathRules& rules = PathRules::Native());

// Shown an existing node that stands on the path being placed: one the path
// must run through (`intermediate`) but that cannot hold children, or the
// node at the path's end. To replace it, the callback detaches and deletes it
// (with its subtree) and returns true; a node made by the factory then takes
// its place. False keeps it.
using NodeInTheWay = std::function<bool(PathNode* node, bool intermediate)>;

// As FindOrCreateNode, but each node in the way (see NodeInTheWay) is first
// shown to `inTheWay`, which may replace it. The node at the path's end is
// shown whatever its kind, so the caller decides which kind it wants there.
PathNode* FindOrReplaceNode(std::wstring_view path, PathNode* root, PathNodeFactoryBase& factory,
                            const NodeInTheWay& inTheWay, const PathRules& rules = PathRules::Native());

// As FindOrReplaceNode for a path's last component alone: the node named
// `name` directly below `parent`, which is a folder node other than the root.
PathNode* FindOrReplaceChild(PathNode* parent, std::wstring_view name, PathNodeFactoryBase& factory,
                             const NodeInTheWay& inTheWay, const PathRules& rules);

// The node's full path, rebuilt from its ancestors (never asked of a root).
std::wstring FullPath(const PathNode* node, const PathRules& rules = PathRules::Native());

// A new root with the path's components below it as a single chain.
std::unique_ptr<PathNode> BuildPathChain(std::wstring_view path, const PathRules& rules = PathRules::Native());

// -1 when chain `a` is not a component-wise prefix of chain `b`, else how
// many levels deeper `b` goes (0 for equal paths).
int32_t ComparePathChains(PathNode* a, PathNode* b, const PathRules& rules = PathRules::Native());

// ComparePathChains over the components of two paths, without building
// chains.
int32_t ComparePaths(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b,
                     const PathRules& rules = PathRules::Native());

}  // namespace KeptoraNative
