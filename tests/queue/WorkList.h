#pragma once

#include <string>
#include <vector>

#include "queue/NativeBackupQueueContainerTree.h"

namespace KeptoraTest {

// Takes the tree's work list as the crawler does (each folder marked
// crawled once handed out), at most `limit` folders.
inline std::vector<std::wstring> DrainDirectories(KeptoraNative::NativeBackupQueueContainerTree& tree,
                                                  size_t limit = 100) {
  std::vector<std::wstring> out;
  bool forced = false;
  for (std::wstring dir = tree.NextDirectory(&forced); !dir.empty() && out.size() < limit;
       dir = tree.NextDirectory(&forced)) {
    out.push_back(dir);
    tree.MarkCrawled(dir);
  }
  return out;
}

}  // namespace KeptoraTest
