#pragma once

#include <string>
#include <vector>

#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"

namespace KeptoraNative::Model {

// Tells its listeners what changed under the folders it watches.
class FSWatcherBase {
 public:
  // (full path, recursive): an entry was added, removed or changed; with
  // `recursive` the whole folder needs a look (changes were lost there).
  using ChangedObserver = Ostrel::SignalEventNotification2<std::wstring, bool>;
  // (context, always null; old full path; new full path): a rename.
  using NameChangedObserver = Ostrel::SignalEventNotification3<void*, std::wstring, std::wstring>;

  virtual ~FSWatcherBase() = default;
  // Starts watching the subtrees of `folders`.
  virtual void Watch(const std::vector<std::wstring>& folders) = 0;
  // Every watch ends within 500 milliseconds; nothing is raised after.
  virtual void StopAll() = 0;

  Ostrel::EventSource<ChangedObserver> changed;
  Ostrel::EventSource<NameChangedObserver> nameChanged;
};

}  // namespace KeptoraNative::Model
