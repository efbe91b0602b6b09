/*
 * Keeps files and folders in one path tree, together with a priority index linking the file nodes,
 * running totals, and two shortcuts into the tree: the search cursor and the last folder placed
 * into. Records come in through Insert, which has Place find or make the node, and leave through
 * RemoveNode, which unlinks a subtree before deleting it. The crawler's search reads two folder
 * marks: crawled, and searchDone, which lets it skip a subtree, so new work has to be announced
 * with MarkPending. Public operations take the recursive lock; the private helpers count on it
 * being held.
 */
#include "queue/NativeBackupQueueContainerTree.h"

#include "crawler/FileCategories.h"
#include "crawler/PathTree.h"
#include "foundation/ResultTypes.h"
#include "foundation/TextConversion.h"
#include "queue/TreeWalk.h"

namespace KeptoraNative {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The root starts as crawled and has an empty name; it stands for no folder on disk, and
// FindUncrawled passes over it by identity as well.
std::unique_ptr<PathNode> NewRoot() { return PathNode::Create<PathNodeDirectory>("", true); }

// A file-and-folder factory that tells what it made.
class RecordingFactory : public PathNodeFactoryConcrete {
 public:
  // Insert reads these marks after Place to tell a node that was found from one just made, which
  // saves a separate lookup.
  std::unique_ptr<PathNode> CreateNodeFromBytes(PathNode* parent, std::string_view name, bool intermediate) override {
    createdFolder = createdFolder || intermediate;
    createdLeaf = createdLeaf || !intermediate;
    return PathNodeFactoryConcrete::CreateNodeFromBytes(parent, name, intermediate);
  }
  bool createdFolder = false;
  bool createdLeaf = false;
};

}  // namespace

NativeBackupQueueContainerTree::NativeBackupQueueContainerTree(const PathRules& rules)
    : rules_(rules), root_(NewRoot()) {}

// The index links nodes without owning them, and root_ is declared after it and so destroyed
// first; the nodes must be unlinked while they still exist.
NativeBackupQueueContainerTree::~NativeBackupQueueContainerTree() { IndexClear(); }

void NativeBackupQueueContainerTree::IndexInsert(PathNodeFile& node) {
  // Files of equal priority keep their order of arrival: each goes behind
  // the last of its equals. That spot is remembered per priority, so that a
  // tree of many equal priorities (files written in the same second) is not
  // searched from the top for each of them.
  auto& last = lastOfPriority_[std::hash<float>{}(node.record.priority) % lastOfPriority_.size()];
  // Different priorities can share one of the slots, so the remembered node counts only if its
  // priority is really equal.
  if (last != nullptr && last->record.priority == node.record.priority) {
    auto next = std::next(priorityIndex_.iterator_to(*last));
    // The node may go here only if it sorts strictly before its follower. With priorities 5, 5, 3
    // and the second 5 remembered, a new 5 goes right before the 3.
    if (next == priorityIndex_.end() || priorityIndex_.value_comp()(node, *next)) {
      priorityIndex_.insert(next, node);
      last = &node;
      return;
    }
  }
  // A multiset insert without a hint also lands behind all equals, so both ways give the same
  // order.
  priorityIndex_.insert(node);
  last = &node;
}

// Call this while the record still has the priority it was indexed with: the slot is found from
// that priority, and a changed one would leave a pointer to a node that is gone from the index.
void NativeBackupQueueContainerTree::IndexErase(PathNodeFile& node) {
  auto& last = lastOfPriority_[std::hash<float>{}(node.record.priority) % lastOfPriority_.size()];
  if (last == &node) last = nullptr;
  priorityIndex_.erase(priorityIndex_.iterator_to(node));
}

// Unlinks the nodes without deleting them. The remembered nodes must go too, or the next
// IndexInsert would ask for the index position of an unlinked node.
void NativeBackupQueueContainerTree::IndexClear() {
  priorityIndex_.clear();
  lastOfPriority_.fill(nullptr);
}

// The group follows from the name alone, so a changed record is subtracted from the same group it
// was added to.
int NativeBackupQueueContainerTree::GroupOf(const PathNodeFile& node) const {
  return CategoryGroupOfName(node.NameBytes());
}

// The record does not rely on a stored path: it is rebuilt from the node's place in the tree.
FileQueueInfo NativeBackupQueueContainerTree::InfoOf(const PathNodeFile& node) const {
  FileQueueInfo info = node.record.ToInfo();
  info.path = FullPath(&node, rules_);
  return info;
}

// Call with -1 before a record changes and +1 after, so that the old values are what is
// subtracted. Replacing a size of 100 by 250 takes off 100 and adds 250, a net gain of 150.
void NativeBackupQueueContainerTree::AddToTotals(const PathNodeFile& node, int sign) {
  int group = GroupOf(node);
  totalBytes_ += sign * node.record.size;
  if (Model::IsFailure(node.record.lastResult)) failedCount_ += sign;
  groupCount_[group] += sign;
  if (node.record.lastBackupTime.get().IsSet()) {
    countWithBackupTime_ += sign;
    groupCountWithBackupTime_[group] += sign;
  }
}

bool NativeBackupQueueContainerTree::PutIfAbsent(const FileQueueInfo& info) { return Insert(info, false); }

void NativeBackupQueueContainerTree::Put(const FileQueueInfo& info) { Insert(info, true); }

PathNode* NativeBackupQueueContainerTree::Place(const std::wstring& path, PathNodeFactoryBase& factory,
                                                bool fileAtEnd) {
  // Returning false keeps the node; true says it was removed and a new one is needed. For a file
  // wanted at a/b, a file at a is in the way, and so is a folder at b.
  const NodeInTheWay inTheWay = [this, fileAtEnd](PathNode* node, bool intermediate) {
    const bool fileWanted = fileAtEnd && !intermediate;
    if ((node->AsFile() != nullptr) == fileWanted) return false;
    RemoveNode(node);
    return true;
  };
  if (!fileAtEnd) return FindOrReplaceNode(path, root_.get(), factory, inTheWay, rules_);
  // A crawl places one folder's files one after another: the folder found
  // for the last file spares the walk from the root for the next one.
  const std::wstring_view folder = rules_.FolderPart(path);
  // Skips the separators between folder and name; npos means that no name follows, and the full
  // walk then deals with the path.
  const size_t nameStart = path.find_first_not_of(rules_.Separator(), folder.size());
  if (lastFolder_.node != nullptr && !folder.empty() && folder == lastFolder_.path && nameStart != std::wstring::npos) {
    // Copied because the callback may call RemoveNode, which clears lastFolder_.node during this
    // very call.
    PathNode* parent = lastFolder_.node;
    PathNode* node = FindOrReplaceChild(parent, std::wstring_view(path).substr(nameStart), factory, inTheWay, rules_);
    if (node != nullptr) lastFolder_.node = parent;  // a replaced child leaves the folder in place
    return node;
  }
  PathNode* node = FindOrReplaceNode(path, root_.get(), factory, inTheWay, rules_);
  // Nodes right under the root have no parent, so there is no folder to remember for them.
  if (node != nullptr && node->parent() != nullptr && !folder.empty()) {
    lastFolder_.path.assign(folder);
    lastFolder_.node = node->parent();
  }
  return node;
}

// Shared by Put and PutIfAbsent; `update` decides what happens to a file already there. A folder
// at the path has been removed with its subtree by Place, so the file then counts as new.
bool NativeBackupQueueContainerTree::Insert(const FileQueueInfo& info, bool update) {
  Guard hold(lock_);
  // One walk finds the file or makes it (with any missing folders, not
  // crawled, so that the crawler enumerates them).
  RecordingFactory factory;
  PathNode* found = Place(info.Path(), factory, true);
  PathNodeFile* node = found != nullptr ? found->AsFile() : nullptr;
  if (node == nullptr) return false;  // a path without components names the root
  if (!factory.createdLeaf) {
    if (!update) return false;
    Replace(*node, info);
    return true;
  }
  // New folders are work for the crawler, but an ancestor may be flagged as fully searched;
  // without this the search would skip them.
  if (factory.createdFolder) MarkPending(node);
  // The record must be filled before indexing and counting, since both read their values from it.
  node->record.Assign(info);
  node->set_flags((info.flags & FileQueueInfo::kForced) ? node->flags() | PathNode::kForced
                                                         : node->flags() & ~PathNode::kForced);
  IndexInsert(*node);
  AddToTotals(*node, +1);
  return true;
}

// Takes the old values out, assigns, then puts the new ones in. With an unchanged priority the
// file keeps its place among its equals; otherwise it goes behind the last of the new priority.
void NativeBackupQueueContainerTree::Replace(PathNodeFile& node, const FileQueueInfo& info) {
  const bool reindex = node.record.priority != info.priority;
  AddToTotals(node, -1);
  if (reindex) IndexErase(node);
  node.record.Assign(info);
  // The forced flag is only added here: a record without it leaves an already forced node forced,
  // unlike the new-node branch of Insert.
  if (info.flags & FileQueueInfo::kForced) node.set_flags(node.flags() | PathNode::kForced);
  AddToTotals(node, +1);
  if (reindex) IndexInsert(node);
}

// Uses FindNode rather than Place, so a missing path creates no folders and removes nothing.
bool NativeBackupQueueContainerTree::PutIfPresent(const FileQueueInfo& info) {
  Guard hold(lock_);
  PathNode* node = FindNode(info.Path(), root_.get(), rules_);
  if (node == nullptr || node->AsFile() == nullptr) return false;
  Replace(*node->AsFile(), info);
  return true;
}

bool NativeBackupQueueContainerTree::Get(const std::wstring& path, FileQueueInfo* info) {
  Guard hold(lock_);
  PathNode* node = FindNode(path, root_.get(), rules_);
  if (node == nullptr || node->AsFile() == nullptr) return false;
  *info = InfoOf(*node->AsFile());
  return true;
}

bool NativeBackupQueueContainerTree::GetFirst(FileQueueInfo* info) {
  Guard hold(lock_);
  if (priorityIndex_.empty()) return false;
  *info = InfoOf(*priorityIndex_.begin());
  return true;
}

// The index has no random access, so the cost grows with `index`; to page through a long queue use
// GetRangeAfter. Out of range, `info` is left untouched.
bool NativeBackupQueueContainerTree::GetAt(int64_t index, FileQueueInfo* info) {
  Guard hold(lock_);
  if (index < 0 || index >= static_cast<int64_t>(priorityIndex_.size())) return false;
  auto it = priorityIndex_.begin();
  std::advance(it, index);
  *info = InfoOf(*it);
  return true;
}

void NativeBackupQueueContainerTree::GetRangeAfter(float priority, const std::wstring& path, int64_t count,
                                                  std::vector<FileQueueInfo>* out, uint8_t skipFlags) {
  Guard hold(lock_);
  auto it = priorityIndex_.begin();
  if (!path.empty()) {
    // Compares a bare priority with nodes in the same descending order as the index, so the search
    // needs no dummy node.
    struct PriorityKey {
      bool operator()(const PathNodeFile& node, double key) const { return node.record.priority > key; }
      bool operator()(double key, const PathNodeFile& node) const { return key > node.record.priority; }
    };
    // Past the record among its equals, or past all of them when it is no
    // longer there at that priority. Every file node of the tree is in the
    // index, so the record's place is found from its node, not by walking
    // its equals: a long run of equal priorities (a first backup) would make
    // every step of a walk through the queue as long as the walk so far.
    PathNode* last = FindNode(path, root_.get(), rules_);
    PathNodeFile* file = last != nullptr ? last->AsFile() : nullptr;
    const double key = priority;
    // With priorities 9, 5, 5, 2 and a key of 5, a record still at 5 gives the entry right after
    // it; one that is gone or has moved gives the 2.
    it = file != nullptr && static_cast<double>(file->record.priority) == key
             ? std::next(priorityIndex_.iterator_to(*file))
             : priorityIndex_.upper_bound(key, PriorityKey());
  }
  for (; it != priorityIndex_.end() && count > 0; ++it) {
    // Skipped records do not lower `count`, so the walk goes on until enough others are found or
    // the index ends. A mask of 0 skips nothing.
    if ((it->record.flags & skipFlags) != 0) continue;
    out->push_back(InfoOf(*it));
    --count;
  }
}

// Has to run before the subtree is deleted, while the records can still be subtracted and the
// index hooks unlinked.
void NativeBackupQueueContainerTree::Forget(PathNode* node) {
  Walk(node, [this](PathNode* at) {
    if (PathNodeFile* file = at->AsFile()) {
      AddToTotals(*file, -1);
      IndexErase(*file);
    }
    // A cursor left on a deleted folder would dangle; null makes the next search start from the
    // root.
    if (at == cursor_) cursor_ = nullptr;
  });
}

void NativeBackupQueueContainerTree::RemoveNode(PathNode* node) {
  // Dropped on any removal, without checking whether the folder lies in the removed subtree; the
  // cost is one full walk at the next placement.
  lastFolder_.node = nullptr;
  // The root cannot be detached from a parent, so it is replaced by a new one.
  if (node == root_.get()) {
    Clear();
    return;
  }
  Forget(node);
  // A null parent means that the node hangs right under the root.
  PathNode* parent = node->parent() != nullptr ? node->parent() : root_.get();
  parent->DetachChild(node);  // the detached subtree is deleted here
}

void NativeBackupQueueContainerTree::Remove(const std::wstring& path) {
  Guard hold(lock_);
  PathNode* node = FindNode(path, root_.get(), rules_);
  if (node != nullptr) RemoveNode(node);
}

void NativeBackupQueueContainerTree::Clear() {
  Guard hold(lock_);
  Adopt(NewRoot());
}

// The index and both shortcuts are cleared first, because assigning root_ deletes the old nodes
// they point to. Files of equal priority end up in the order in which Walk visits them.
void NativeBackupQueueContainerTree::Adopt(std::unique_ptr<PathNode> root) {
  IndexClear();
  lastFolder_.node = nullptr;
  cursor_ = nullptr;
  countWithBackupTime_ = 0;
  groupCountWithBackupTime_ = {};
  groupCount_ = {};
  totalBytes_ = 0;
  failedCount_ = 0;
  root_ = std::move(root);
  Walk(root_.get(), [this](PathNode* node) {
    if (PathNodeFile* file = node->AsFile()) {
      IndexInsert(*file);
      AddToTotals(*file, +1);
    }
  });
}

// Priorities and backup times stay as they are, so neither the index nor the other totals need
// rebuilding.
void NativeBackupQueueContainerTree::ResetResultHistory() {
  Guard hold(lock_);
  failedCount_ = 0;
  for (PathNodeFile& node : priorityIndex_) {
    node.record.lastFailureTime = Utility::DateTime();
    node.record.lastResult = 0;
    node.record.resultStreak = 0;
  }
}

// Expects an empty index. Inserting in the old order keeps files whose priorities are still equal
// in their earlier sequence.
void NativeBackupQueueContainerTree::RebuildIndex(const std::vector<PathNodeFile*>& inOldOrder) {
  for (PathNodeFile* node : inOldOrder) IndexInsert(*node);
}

// The index is emptied before any priority changes, since changing keys in place would break its
// order. With a factor of 0.5 for txt, a.txt at 8 drops to 4 and comes behind b.doc at 6. The
// totals do not depend on priority.
void NativeBackupQueueContainerTree::ScalePriority(const std::wstring& extension, double factor) {
  Guard hold(lock_);
  const std::wstring suffix = L"." + Ostrel::Text::ToLower(extension);
  std::vector<PathNodeFile*> nodes;
  nodes.reserve(priorityIndex_.size());
  for (PathNodeFile& node : priorityIndex_) nodes.push_back(&node);
  IndexClear();
  for (PathNodeFile* node : nodes) {
    std::wstring name = Ostrel::Text::ToLower(node->Name());
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      node->record.priority = static_cast<float>(node->record.priority * factor);
    }
  }
  RebuildIndex(nodes);
}

void NativeBackupQueueContainerTree::RemoveUnselected(const std::function<bool(const std::wstring&)>& isSelected) {
  Guard hold(lock_);
  // Collected first and removed afterwards: deleting a node inside the loop would invalidate the
  // loop's own position in the index.
  std::vector<std::wstring> unselected;
  for (PathNodeFile& node : priorityIndex_) {
    std::wstring path = FullPath(&node, rules_);
    if (!isSelected(path)) unselected.push_back(std::move(path));
  }
  for (const auto& path : unselected) Remove(path);
}

// Copies the records before their nodes are deleted, and deletes after the index loop has ended.
// The folders that held them stay in the tree.
std::vector<FileQueueInfo> NativeBackupQueueContainerTree::TakeFailed() {
  Guard hold(lock_);
  std::vector<FileQueueInfo> failed;
  std::vector<PathNodeFile*> nodes;
  for (PathNodeFile& node : priorityIndex_) {
    if (Model::IsFailure(node.record.lastResult)) {
      failed.push_back(InfoOf(node));
      nodes.push_back(&node);
    }
  }
  for (PathNodeFile* node : nodes) RemoveNode(node);
  return failed;
}

std::vector<FileQueueInfo> NativeBackupQueueContainerTree::Failed() {
  Guard hold(lock_);
  std::vector<FileQueueInfo> failed;
  if (failedCount_ == 0) return failed;
  for (PathNodeFile& node : priorityIndex_) {
    if (Model::IsFailure(node.record.lastResult)) failed.push_back(InfoOf(node));
  }
  return failed;
}

// `visit` gets a copy, but runs under the lock and inside the index loop, so it must not remove
// the record being visited.
void NativeBackupQueueContainerTree::ForEachRecord(const std::function<void(const FileQueueInfo&)>& visit) {
  Guard hold(lock_);
  for (PathNodeFile& node : priorityIndex_) visit(InfoOf(node));
}

// The index stores its size, so this does not walk the tree.
int64_t NativeBackupQueueContainerTree::Count() {
  Guard hold(lock_);
  return static_cast<int64_t>(priorityIndex_.size());
}

int64_t NativeBackupQueueContainerTree::CountWithBackupTime() {
  Guard hold(lock_);
  return countWithBackupTime_;
}

int64_t NativeBackupQueueContainerTree::TotalBytes() {
  Guard hold(lock_);
  return totalBytes_;
}

int64_t NativeBackupQueueContainerTree::FailedCount() {
  Guard hold(lock_);
  return failedCount_;
}

// A group outside the array, including a negative one that the cast turns into a huge index,
// throws std::out_of_range.
int64_t NativeBackupQueueContainerTree::GroupCount(int group) {
  Guard hold(lock_);
  return groupCount_.at(static_cast<size_t>(group));
}

int64_t NativeBackupQueueContainerTree::GroupCountWithBackupTime(int group) {
  Guard hold(lock_);
  return groupCountWithBackupTime_.at(static_cast<size_t>(group));
}

// A folder comes before its own subfolders. Null means a file, a subtree already flagged as
// searched, or one with nothing left to enumerate.
PathNodeDirectory* NativeBackupQueueContainerTree::FindUncrawled(PathNode* node, bool remember) {
  PathNodeDirectory* directory = node->AsDirectory();
  if (directory == nullptr || directory->searchDone) return nullptr;
  if (node != root_.get() && !directory->crawled) return directory;
  if (const ChildList* children = node->children()) {
    for (const auto& child : *children) {
      if (PathNodeDirectory* found = FindUncrawled(child.get(), remember)) return found;
    }
  }
  // Reached only when no child had work, so the flag holds for the whole subtree until MarkPending
  // or a recursive AddDirectory clears it.
  if (remember) directory->searchDone = true;
  return nullptr;
}

void NativeBackupQueueContainerTree::MarkPending(PathNode* node) {
  for (PathNode* at = node; at != nullptr; at = at->parent()) {
    if (PathNodeDirectory* directory = at->AsDirectory()) directory->searchDone = false;
  }
  // The climb above ends at a top-level node, whose parent is null, so the root's flag has to be
  // cleared separately.
  root_->AsDirectory()->searchDone = false;
}

PathNodeDirectory* NativeBackupQueueContainerTree::FindFromCursor(bool remember) {
  // The cursor is the folder of the last directory handed out: the next
  // one is most often below it, else further up.
  PathNodeDirectory* cursor = cursor_;
  for (;;) {
    // From a cursor at A/B the search tries B, then A, then the whole tree. With `remember`, the
    // levels already searched are flagged and skipped on the way up; without it they are searched
    // again.
    PathNodeDirectory* found = FindUncrawled(cursor != nullptr ? static_cast<PathNode*>(cursor) : root_.get(), remember);
    if (found != nullptr || cursor == nullptr) {
      if (remember) cursor_ = cursor;
      return found;
    }
    PathNode* parent = cursor->parent();
    cursor = parent != nullptr ? parent->AsDirectory() : nullptr;
  }
}

// Handing a directory out does not mark it: it stays eligible until MarkCrawled is called.
std::wstring NativeBackupQueueContainerTree::NextDirectory(bool* forced) {
  Guard hold(lock_);
  PathNodeDirectory* result = FindFromCursor(true);
  // An empty string means that nothing is left to enumerate; `forced` is not written then.
  if (result == nullptr) return std::wstring();
  // The next search starts beside the directory just returned. For a top-level one the cursor
  // becomes null, which means the root.
  PathNode* parent = result->parent();
  cursor_ = parent != nullptr ? parent->AsDirectory() : nullptr;
  *forced = (result->flags() & PathNode::kForced) != 0;
  return FullPath(result, rules_);
}

std::wstring NativeBackupQueueContainerTree::NextDirectoryAfter(const std::wstring& current) {
  Guard hold(lock_);
  PathNode* node = FindNode(current, root_.get(), rules_);
  PathNodeDirectory* directory = node != nullptr ? node->AsDirectory() : nullptr;
  if (directory == nullptr) return std::wstring();
  // Searched as though `current` were crawled, and put back: a search
  // that flags nothing leaves the tree as it was.
  const bool crawled = directory->crawled;
  // The directory's children can still be found, while the directory itself is passed over.
  directory->crawled = true;
  PathNodeDirectory* result = FindFromCursor(false);
  directory->crawled = crawled;
  return result != nullptr ? FullPath(result, rules_) : std::wstring();
}

// Leaves searchDone alone, because subfolders may still be waiting; a later search sets it once it
// finds none.
void NativeBackupQueueContainerTree::MarkCrawled(const std::wstring& path) {
  Guard hold(lock_);
  PathNode* node = FindNode(path, root_.get(), rules_);
  if (node != nullptr && node->AsDirectory() != nullptr) node->AsDirectory()->crawled = true;
}

void NativeBackupQueueContainerTree::AddDirectories(const std::vector<std::wstring>& paths, bool alreadyCrawled,
                                                    bool forced) {
  for (const auto& path : paths) {
    // Taken anew for each path, so other threads can get in between during a long list.
    Guard hold(lock_);
    // Folders made here start as crawled, so missing parents do not become work; the named folder
    // alone is reset below.
    PathNodeFactoryConcreteDirectory factory(true);
    PathNode* node = Place(path, factory, false);
    if (node == nullptr || node == root_.get()) continue;
    if (!alreadyCrawled) {
      node->AsDirectory()->crawled = false;
      MarkPending(node);
    }
    if (forced) node->set_flags(node->flags() | PathNode::kForced);
  }
}

void NativeBackupQueueContainerTree::AddDirectory(const std::wstring& givenPath, bool forced, bool recursive) {
  std::wstring path = givenPath;
  // Drops one trailing separator, so /data/ becomes /data, while a lone / is kept.
  if (!path.empty() && path.back() == rules_.Separator() && path.size() > 1) path.pop_back();
  if (path.empty()) return;
  {
    Guard hold(lock_);
    PathNode* node = FindNode(path, root_.get(), rules_);
    // A file record there is stale: AddDirectories puts the folder in its place.
    if (node != nullptr && node->AsFile() == nullptr) {
      if (forced) node->set_flags(node->flags() | PathNode::kForced);
      if (recursive) {
        // Clears both marks all the way down, since a searchDone left on any subfolder would hide
        // the work below it.
        Walk(node, [forced](PathNode* at) {
          if (PathNodeDirectory* directory = at->AsDirectory()) {
            directory->crawled = false;
            directory->searchDone = false;
            if (forced) directory->set_flags(directory->flags() | PathNode::kForced);
          }
        });
      } else {
        node->AsDirectory()->crawled = false;
      }
      // Clears searchDone on the node itself and on its ancestors, which the branches above do not
      // fully cover.
      MarkPending(node);
      return;
    }
  }
  AddDirectories({path}, false, forced);
}

// Remove does not check the kind of node, so a file at this path is removed as well.
void NativeBackupQueueContainerTree::RemoveDirectory(const std::wstring& path) { Remove(path); }

// True when the node or anything below it, files included, is forced; forced folders above it do
// not count.
bool NativeBackupQueueContainerTree::IsForced(const std::wstring& path) {
  Guard hold(lock_);
  PathNode* node = FindNode(path, root_.get(), rules_);
  if (node == nullptr) return false;
  bool forced = false;
  Walk(node, [&forced](PathNode* at) { forced = forced || (at->flags() & PathNode::kForced) != 0; });
  return forced;
}

}  // namespace KeptoraNative
