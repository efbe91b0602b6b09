#pragma once

#include <cstddef>
#include <vector>

#include "crawler/PathNode.h"

namespace KeptoraNative {

// Pre-order walk of `node`'s subtree (the node included), children in
// insertion order, without recursion: a tree may be deeper than a stack.
// `visit` must not change the children of the nodes it is given.
template <class Visit>
void Walk(PathNode* node, const Visit& visit) {
  // A file, the usual case of a removal, needs no stack.
  if (node->ChildCount() == 0) {
    visit(node);
    return;
  }
  std::vector<PathNode*> stack{node};
  while (!stack.empty()) {
    PathNode* at = stack.back();
    stack.pop_back();
    visit(at);
    for (size_t i = at->ChildCount(); i > 0; --i) stack.push_back(at->ChildAt(i - 1));
  }
}

}  // namespace KeptoraNative
