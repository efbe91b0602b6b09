#pragma once

#include <string>
#include <vector>

#include "crawler/Drives.h"

namespace KeptoraNative {

// The crawler's work list: directory nodes of the pending queue's tree.
// Every operation locks the tree for its own duration only.
class CrawlingState {
 public:
  virtual ~CrawlingState() = default;
  // The next directory to enumerate, depth first; empty when none is left.
  // `*forced` receives the node's forced flag.
  virtual std::wstring NextDirectory(bool* forced) = 0;
  // The directory NextDirectory would give once `current` (the one it gave
  // last) is marked crawled, were nothing else to change meanwhile; empty
  // when none or unknown. Changes nothing: the crawler reads that folder
  // ahead, and checks that it comes next indeed.
  virtual std::wstring NextDirectoryAfter(const std::wstring& current) {
    (void)current;
    return std::wstring();
  }
  // The directory has been handled in this pass.
  virtual void MarkCrawled(const std::wstring& path) = 0;
  virtual void AddDirectories(const std::vector<std::wstring>& paths, bool alreadyCrawled, bool forced) = 0;
  // Adds one directory, or marks an existing one (with `recursive` its
  // whole subtree) for enumeration again.
  virtual void AddDirectory(const std::wstring& path, bool forced, bool recursive) = 0;
  // Drops the directory and everything below it, queued files included.
  virtual void RemoveDirectory(const std::wstring& path) = 0;
  // The node or a node below it carries the forced flag.
  virtual bool IsForced(const std::wstring& path) = 0;
};

// What the crawler asks of the queue manager.
class CrawlerManager {
 public:
  virtual ~CrawlerManager() = default;
  // Called before every directory step and every file; may sleep.
  virtual void Throttle() = 0;
  // Examines one file and queues it when needed.
  virtual bool AddFile(const std::wstring& path, bool forced) = 0;
  // The same for a file its folder listing showed to be a regular file, so
  // that its kind need not be asked again; `nativePath` is `path` in the
  // file system's form, which spares a conversion per file.
  virtual bool AddListedFile(const std::wstring& path, const std::string& nativePath, bool forced) {
    (void)nativePath;
    return AddFile(path, forced);
  }
  // Whether it takes regular files examined by the crawler
  // (AddExaminedFile): the crawler then looks a folder's files up ahead, on
  // a thread of its own, while the manager queues those of the folder
  // before.
  virtual bool TakesExaminedFiles() const { return false; }
  // Whether a listed file is to be backed up, asked before it is looked up.
  virtual bool WantsListedFile(const std::wstring& path, bool forced) {
    (void)path;
    (void)forced;
    return true;
  }
  // Queues a listed regular file that WantsListedFile took, from its
  // identity as the crawler looked it up.
  virtual bool AddExaminedFile(const std::wstring& path, const FileIdentity& identity, bool forced) {
    (void)identity;
    return AddFile(path, forced);
  }
  virtual bool IsFolderToVisit(const std::wstring& path) = 0;
  virtual bool IsFolderToCrawl(const std::wstring& path) = 0;
  // Whether a folder's listing could be read: what is in one that cannot
  // is missing from the backup, which the user must be told.
  virtual void OnFolderListed(const std::wstring& path, const std::wstring* failure) {
    (void)path;
    (void)failure;
  }
};

}  // namespace KeptoraNative
