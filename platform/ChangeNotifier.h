#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace Platform {

// One change the system reported in a watched folder.
struct ChangeEvent {
  enum Kind : uint32_t {
    Created = 1,
    Deleted = 2,
    Written = 4,            // closed after writing, or its times or rights changed
    MovedFrom = 8,          // the old name of a rename; `cookie` pairs it with MovedTo
    MovedTo = 16,
    IsFolder = 32,          // the entry named is a folder
    WatchGone = 64,         // the watch ended: its folder was deleted or unmounted, or it was removed
    Overflow = 128,         // changes were lost: the system's queue ran over
    MovedSelf = 256,        // the watched folder itself was renamed; its watch stays on it
  };
  int32_t watch = -1;  // the folder's watch; -1 with Overflow or with `folder`
  uint32_t kinds = 0;
  uint32_t cookie = 0;
  std::string name;    // the entry within the folder; empty for the folder itself
  std::string folder;  // the folder's whole path, from notifiers that cover subtrees
};

// Change notifications: for single folders, one watch per folder, as Linux
// inotify gives them; or for whole file systems, each change with its
// folder's path, as fanotify gives them to a process with the right.
class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;

  // True when one watch covers everything on the folder's file system, and
  // events carry their folder's whole path.
  virtual bool CoversSubtrees() const { return false; }

  // Watches the folder at `folder` (never through a link). NoSpace when the
  // user's watches are used up.
  virtual Status AddWatch(const std::string& folder, int32_t* watch) = 0;
  virtual void RemoveWatch(int32_t watch) = 0;
  // Waits up to `timeoutMs` for changes and appends what arrived; Ok with
  // nothing after the time-out.
  virtual Status Wait(int timeoutMs, std::vector<ChangeEvent>* events) = 0;

  static Status CreateInotify(std::unique_ptr<ChangeNotifier>* notifier);
  // One mark per file system, reporting folder and name; AccessDenied
  // without the right to it (CAP_SYS_ADMIN), InvalidArgument on a kernel
  // without rename reports.
  static Status CreateFanotify(std::unique_ptr<ChangeNotifier>* notifier);
  // The most watches one user may hold; -1 when unknown.
  static int64_t UserWatchLimit();
  // The watches the calling user's processes hold now (those this process
  // may look at).
  static int64_t UserWatchesInUse();
};

}  // namespace Platform
