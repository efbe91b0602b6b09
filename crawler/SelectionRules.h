#pragma once

#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/Configuration.h"
#include "foundation/PathRules.h"
#include "foundation/PathWords.h"
#include "platform/FileSystem.h"

namespace KeptoraNative {

// Which folders the crawler walks and which files may be queued. The
// predicates read the configuration afresh on every call and never raise.
// The exclusion lists change only in BuildSystemExclusions, which runs while
// the crawler and the watcher are stopped; the predicates may be called from
// any thread otherwise.

// Why a file is not queued: the first rule, in the order they are tried,
// that keeps it out.
enum class SelectionRule : int32_t {
  Selected = 0,
  NetworkPath = 1,
  RemoteFolder = 2,
  ExcludedFolder = 3,
  TemporaryFile = 4,
  OutsideFolders = 5,
  SystemFile = 6,
  WordLockFile = 7,
  ExtensionNotListed = 8,
  TooLarge = 9,
};
// What a person is told of the rule; "" for Selected.
std::string SelectionRuleText(SelectionRule rule);

class SelectionRules {
 public:
  // Answers whether a path lies on a network file system, or on one whose
  // kind cannot be told.
  using RemoteTest = std::function<bool(const std::wstring& path)>;

  // The folders the engine never backs up, besides those per drive.
  struct EngineFolders {
    std::wstring dataFolder;
    std::wstring temporaryFolder;
    std::wstring cacheFolder;  // may be empty
  };

  SelectionRules(const Configuration& configuration, const PathRules& rules, Platform::FileSystem& fileSystem,
                 RemoteTest isRemote);

  // Rebuilds the system exclusions from the engine's folders and the local
  // drive roots (removable ones included), then the working list (system
  // exclusions and every "ExcludeFolders" entry).
  void BuildSystemExclusions(const EngineFolders& folders, const std::vector<std::wstring>& driveRoots);
  // The same with this machine's folders and drives.
  void BuildSystemExclusions();

  // The files directly in this folder are to be handed on: the closest of
  // the backup folders and exclusions decides, a tie going to inclusion.
  bool IsFolderToCrawl(std::wstring_view path) const;
  // The crawler should open this folder: it is to crawl, or it lies on the
  // way to a backup folder.
  bool IsFolderToVisit(std::wstring_view path) const;
  // The file may be queued. `recheck` (a queued file tested again after a
  // settings change) skips the network-drive test.
  bool IsFileSelected(std::wstring_view path, bool recheck) const {
    return RuleExcluding(path, recheck) == SelectionRule::Selected;
  }
  // The rule that keeps the file out, or Selected.
  SelectionRule RuleExcluding(std::wstring_view path, bool recheck) const;

  std::vector<std::wstring> systemExclusions() const { return Lists()->system; }
  std::vector<std::wstring> workingExclusions() const { return Lists()->working; }
  // "Users" under Windows rules, "home" under POSIX rules.
  std::wstring ProfileRootName() const;
  // Whether `path` lies on a network file system (asked of the volumes, the
  // answer kept per folder and thread).
  bool OnNetworkFileSystem(const std::wstring& path) const { return IsRemote(path); }

 private:
  bool IsRemote(std::wstring_view path) const;

  // Built whole, then published at once: a crawler still reading the old
  // lists keeps them alive while a start builds new ones.
  struct ExclusionLists {
    std::vector<std::wstring> system;
    std::vector<std::wstring> working;
  };
  std::shared_ptr<const ExclusionLists> Lists() const {
    std::lock_guard<std::mutex> hold(listsLock_);
    return lists_;
  }

  const Configuration& configuration_;
  const PathRules& rules_;
  Platform::FileSystem& fileSystem_;
  RemoteTest isRemote_;
  const std::wstring profileRoot_;
  const std::wstring cookiesFolder_;
  // The words the file rules look for anywhere in a path (see kPathWord*).
  const PathWords pathWords_;
  // A lock, not std::atomic<std::shared_ptr>: GCC 12's load of one ends
  // with a relaxed unlock, which leaves its read of the pointer unordered
  // with the next store (the thread sanitizer reports it). Uncontended, the
  // lock costs as little.
  mutable std::mutex listsLock_;
  std::shared_ptr<const ExclusionLists> lists_ = std::make_shared<const ExclusionLists>();  // guarded by listsLock_
};

// The process's rules, over GetConfiguration() and the native path rules.
SelectionRules& GetSelectionRules();

}  // namespace KeptoraNative
