#pragma once

#include <memory>
#include <string>

#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "upload/FileDispatcher.h"

namespace KeptoraNative::Model {

// The upload workers of one backup run: the dispatcher and one prefetcher,
// sharing a wake-up event (manual reset: one setting releases every waiter),
// the server's pace (the environment's, or one of the manager's own) and the
// display's progress of the file being sent.
class FileDispatcherManager {
 public:
  explicit FileDispatcherManager(FileDispatcherBase::Environment environment);
  ~FileDispatcherManager();

  void Start();
  // Returns once both workers have ended; the file in flight stays queued.
  void Stop();

  void SetWakeEvent() { wakeEvent_.Set(); }
  void ResetWakeEvent() { wakeEvent_.Reset(); }
  bool DropFile(const std::wstring& path);
  void DropFileOutsideFolder(const std::wstring& folder);

  FileDispatcher& dispatcher() { return *dispatcher_; }
  FileDispatcherPrefetcher& prefetcher() { return *prefetcher_; }

  // The file being sent and its fraction, for the display.
  Ostrel::EventSource<ProgressTextObserver> progress;

 private:
  Ostrel::Threading::ResetEvent wakeEvent_{Ostrel::Threading::ResetEvent::Mode::Manual};
  ServerPace pace_;  // used when the environment shares none
  std::unique_ptr<FileDispatcher> dispatcher_;
  std::unique_ptr<FileDispatcherPrefetcher> prefetcher_;
};

}  // namespace KeptoraNative::Model
