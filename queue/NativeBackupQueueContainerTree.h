#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive/set.hpp>

#include "crawler/CrawlingState.h"
#include "crawler/FileQueueInfo.h"
#include "crawler/PathNode.h"
#include "foundation/PathRules.h"
#include "queue/QueueStateFormat.h"

namespace KeptoraNative {

// The store under every queue: one path tree holding file nodes (with their
// records, indexed by priority) and directory nodes (the crawler's work
// list), with running totals. One lock guards the tree, the index and the
// totals; every operation holds it for its whole duration and calls out of
// the container only to the selection predicate of RemoveUnselected.
class NativeBackupQueueContainerTree : public CrawlingState {
 public:
  using PathNodeFactoryConcreteDirectory = KeptoraNative::PathNodeFactoryConcreteDirectory;

  explicit NativeBackupQueueContainerTree(const PathRules& rules = PathRules::Native());
  ~NativeBackupQueueContainerTree() override;

  // File records.
  // Adds or updates the record at info.path.
  void Put(const FileQueueInfo& info);
  // Adds the record when no file is at info.path yet; false (and no
  // change) otherwise. One walk, for the common case of a new file.
  bool PutIfAbsent(const FileQueueInfo& info);
  // Replaces the record when a file is at info.path; false (and no change)
  // otherwise, so that a record another thread took out stays out.
  bool PutIfPresent(const FileQueueInfo& info);
  // The record at `path` with its path filled in; false when there is no
  // file there.
  bool Get(const std::wstring& path, FileQueueInfo* info);
  // The highest-priority record (earliest put among equals).
  bool GetFirst(FileQueueInfo* info);
  // The record at `index` in priority order.
  bool GetAt(int64_t index, FileQueueInfo* info);
  // Up to `count` records that follow the record of `path` in the priority
  // order, `priority` being the priority it was seen with (from the first
  // record when `path` is empty), appended to `out`. A walk through a long
  // queue costs a search, not a walk from the top each time; a record that
  // has moved since is passed with those of its old priority. Records with
  // any of `skipFlags` are passed over unread and not counted.
  void GetRangeAfter(float priority, const std::wstring& path, int64_t count, std::vector<FileQueueInfo>* out,
                     uint8_t skipFlags = 0);
  // Deletes the node at `path` and everything below it.
  void Remove(const std::wstring& path);
  void Clear();
  // Forgets every record's failures: lastFailureTime, lastResult and
  // resultStreak become 0.
  void ResetResultHistory();
  // Multiplies the priority of every file ending in "." + extension (case
  // ignored) by `factor`.
  void ScalePriority(const std::wstring& extension, double factor);
  // Removes every file for which `isSelected(path)` is false.
  void RemoveUnselected(const std::function<bool(const std::wstring&)>& isSelected);
  // Takes out every failed record (lastResult above 3), in priority order.
  std::vector<FileQueueInfo> TakeFailed();
  // Copies of the failed records, in priority order; no walk when there
  // are none.
  std::vector<FileQueueInfo> Failed();
  // Visits every file record (path filled in) in priority order.
  void ForEachRecord(const std::function<void(const FileQueueInfo&)>& visit);

  int64_t Count();
  int64_t CountWithBackupTime();
  int64_t TotalBytes();
  int64_t GroupCount(int group);
  int64_t GroupCountWithBackupTime(int group);
  // Records whose last attempt failed (lastResult above 3).
  int64_t FailedCount();
  bool IsEmpty() { return Count() == 0; }

  // The queue state form of the tree (its nodes depth-first, the root
  // first), written under the lock.
  void SaveTo(StateWriter& out);
  // Reads a tree in that form, then puts what is in memory into it (memory
  // wins), and makes it this tree. A damaged or short form raises its error
  // and leaves the tree as it was.
  void LoadFrom(StateReader& in);

  // The tree's lock, for callers that must hold two trees at once (the
  // done set's first). Operations take it themselves.
  std::recursive_mutex& lock() { return lock_; }

  // CrawlingState
  std::wstring NextDirectory(bool* forced) override;
  std::wstring NextDirectoryAfter(const std::wstring& current) override;
  void MarkCrawled(const std::wstring& path) override;
  void AddDirectories(const std::vector<std::wstring>& paths, bool alreadyCrawled, bool forced) override;
  void AddDirectory(const std::wstring& path, bool forced, bool recursive) override;
  void RemoveDirectory(const std::wstring& path) override;
  bool IsForced(const std::wstring& path) override;

 private:
  struct DescendingPriority {
    bool operator()(const PathNodeFile& a, const PathNodeFile& b) const {
      return static_cast<double>(a.record.priority) > static_cast<double>(b.record.priority);
    }
  };
  using Index = boost::intrusive::multiset<
      PathNodeFile, boost::intrusive::member_hook<PathNodeFile, PathNodeFile::IndexHook, &PathNodeFile::indexHook>,
      boost::intrusive::compare<DescendingPriority>, boost::intrusive::constant_time_size<true>>;

  bool Insert(const FileQueueInfo& info, bool update);
  // A file node's record replaced by `info`, index and totals kept. Lock held.
  void Replace(PathNodeFile& node, const FileQueueInfo& info);
  // The only ways into and out of the priority index.
  void IndexInsert(PathNodeFile& node);
  void IndexErase(PathNodeFile& node);
  void IndexClear();
  // Finds or makes the node at `path` with `factory`. A path changes kind on
  // disk (a file replaced by a folder of the same name, or the reverse), so
  // a node of the other kind in the way is removed with its subtree: a
  // file where a folder is needed, or at the end of the path a node that is
  // not of the wanted kind (`fileAtEnd`).
  PathNode* Place(const std::wstring& path, PathNodeFactoryBase& factory, bool fileAtEnd);
  FileQueueInfo InfoOf(const PathNodeFile& node) const;
  void AddToTotals(const PathNodeFile& node, int sign);
  int GroupOf(const PathNodeFile& node) const;
  // Unlinks every file below (and including) `node` from the index and the totals.
  void Forget(PathNode* node);
  void RemoveNode(PathNode* node);
  void RebuildIndex(const std::vector<PathNodeFile*>& inOldOrder);
  // Makes `root` the tree: index, totals and cursors rebuilt from its files.
  void Adopt(std::unique_ptr<PathNode> root);
  // The first directory still to enumerate in `node`'s subtree, pre-order.
  // With `remember`, subtrees found without any are flagged, so that later
  // searches skip them.
  PathNodeDirectory* FindUncrawled(PathNode* node, bool remember = true);
  // The directory a search from the cursor up finds, as NextDirectory's.
  PathNodeDirectory* FindFromCursor(bool remember);
  // `node` (or the folder holding it) may have work below it again.
  void MarkPending(PathNode* node);

  const PathRules& rules_;
  // Recursive so that a caller holding it (two trees at once) can call the
  // operations.
  std::recursive_mutex lock_;
  Index priorityIndex_;
  // The last node indexed with a priority, by the priority's hash: a file of
  // the same priority goes right behind it. Forgotten when it leaves.
  std::array<PathNodeFile*, 64> lastOfPriority_{};
  std::unique_ptr<PathNode> root_;
  PathNodeDirectory* cursor_ = nullptr;
  // The folder node of the last file placed with the full walk, under the
  // folder part of its path; forgotten whenever a node is removed.
  struct {
    std::wstring path;
    PathNode* node = nullptr;
  } lastFolder_;
  int64_t countWithBackupTime_ = 0;
  std::array<int64_t, 3> groupCountWithBackupTime_{};
  std::array<int64_t, 3> groupCount_{};
  int64_t totalBytes_ = 0;
  int64_t failedCount_ = 0;
};

}  // namespace KeptoraNative
