#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "upload/FileDispatcher.h"

namespace KeptoraNative::Model {

// The upload workers of one backup run: the dispatcher and one prefetcher,
// and with `workers` above 1 as many dispatchers in all, each taking the
// highest-priority file no other worker has. They share a wake-up event
// (manual reset: one setting releases every waiter), the server's pace (the
// environment's, or one of the manager's own), and the first dispatcher and
// the prefetcher the display's progress of the file being sent.
class FileDispatcherManager {
 public:
  explicit FileDispatcherManager(FileDispatcherBase::Environment environment, int32_t workers = 1);
  ~FileDispatcherManager();

  void Start();
  // Returns once every worker has ended; the files in flight stay queued.
  void Stop();

  void SetWakeEvent() { wakeEvent_.Set(); }
  void ResetWakeEvent() { wakeEvent_.Reset(); }
  bool DropFile(const std::wstring& path);
  void DropFileOutsideFolder(const std::wstring& folder);

  FileDispatcher& dispatcher() { return *dispatchers_.front(); }
  FileDispatcherPrefetcher& prefetcher() { return *prefetcher_; }
  size_t dispatcherCount() const { return dispatchers_.size(); }
  // Files the workers have taken and not yet finished with, when they work
  // side by side (0 otherwise).
  size_t filesInFlight() const { return inFlight_.Count(); }

  // The file being sent and its fraction, for the display.
  Ostrel::EventSource<ProgressTextObserver> progress;

 private:
  Ostrel::Threading::ResetEvent wakeEvent_{Ostrel::Threading::ResetEvent::Mode::Manual};
  ServerPace pace_;  // used when the environment shares none
  InFlightFiles inFlight_;
  std::vector<std::unique_ptr<FileDispatcher>> dispatchers_;
  std::unique_ptr<FileDispatcherPrefetcher> prefetcher_;
};

}  // namespace KeptoraNative::Model
