#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/EventSource.h"
#include "foundation/ResetEvent.h"
#include "foundation/ResultsNotificationHub.h"
#include "foundation/ThreadRename.h"
#include "network/PersistentConnectionToken.h"
#include "network/WebRequest.h"
#include "queue/BackupQueueManager.h"
#include "queue/InFlightFiles.h"
#include "upload/DispatcherNotifier.h"
#include "upload/FailureList.h"
#include "upload/FileSender.h"
#include "upload/RetryPolicy.h"

namespace KeptoraNative::Model {

// A worker that takes files from the backup queue one at a time and backs
// each up with a sender of its own, records every outcome, decides whether
// and when a failed file is tried again, and notices when the network is
// down. Runs on its own thread from Start() until Stop(); Stop, DropFile and
// DropFileOutsideFolder may come from any thread.
class FileDispatcherBase : public Ostrel::ThreadUtils::ThreadRename {
 public:
  struct Environment {
    // What each sender is given; its sleep is replaced by one that a stop ends.
    FileSender::Environment sender;
    BackupQueueManager& queue;
    ResultsNotificationHub& results;
    // Whether the servers can be reached at all, asked through the given
    // client (which a stop aborts); CheckConnectivity in production.
    std::function<bool(Network::MacWebClient&)> checkConnectivity;
    RateMeterPair* meters;  // the display's rates; null for none
    std::ostream& console;  // request and answer dumps
    // The display's progress of the file being sent; null for none.
    Ostrel::EventSource<ProgressTextObserver>* progress = nullptr;
    // Told of each pause between two files as it begins (milliseconds);
    // null for none.
    std::function<void(int32_t milliseconds)> pausing = nullptr;
    // Shared by workers that take files from the queue side by side: each
    // file is worked on by one of them at a time. Null for a single
    // dispatcher and its prefetcher, which need not stay apart.
    InFlightFiles* inFlight = nullptr;
  };

  FileDispatcherBase(Environment environment, Ostrel::Threading::ResetEvent& wakeEvent, bool prefetcher);
  ~FileDispatcherBase() override;

  bool IsPrefetcher() const { return prefetcher_; }

  void Start();
  // Ends the file in flight (it stays queued, to be resumed) and the
  // thread; returns once the thread has ended.
  void Stop();
  // Stop's first step, without the wait: workers side by side are all told
  // before any is waited for.
  void RequestStop();
  // Cuts the transfer of `path` short if it is the current file.
  bool DropFile(const std::wstring& path);
  // Cuts the current transfer short unless its file lies within `folder`.
  void DropFileOutsideFolder(const std::wstring& folder);

  // Reset to hold the dispatcher (for up to 10 seconds) before its next file.
  Ostrel::Threading::ResetEvent& runEvent() { return runEvent_; }
  const FailureList& failures() const { return failures_; }
  DispatcherNotifier& notifier() { return notifier_; }
  int64_t bytesBackedUp() const { return bytesBackedUp_; }
  bool backedUpAny() const { return backedUpAny_; }
  std::wstring currentPath() const;

 protected:
  // The next file to work on; false when there is none (yet).
  virtual bool NextEntry(FileQueueInfo* entry) = 0;
  bool StopRequested() const { return stop_ || environment_.queue.stopping; }
  const std::atomic<bool>& stopFlag() const { return stop_; }
  // Rests `milliseconds` unless stopped first; false when stopped.
  bool Rest(int32_t milliseconds);

  Environment environment_;
  Ostrel::Threading::ResetEvent& wakeEvent_;

 private:
  class SenderEvents;

  // How often a worker that found the network down looks again.
  static constexpr int32_t kNetworkDownPollMs = 2000;

  void Run() override;
  void BackUp(FileQueueInfo& entry, FileSender& sender);
  void OnSuccess(FileQueueInfo& entry, int32_t result, Utility::DateTime capturedAt);
  void OnFailure(FileQueueInfo& entry, int32_t result, FileSender& sender);
  void HandleFailure(FileQueueInfo& entry, int32_t result, DropReason drop, FileSender& sender);
  // Publishes a file's outcome and tells the statistics.
  void Report(const std::wstring& path, int32_t result, int32_t level);
  void SetCurrentPath(const std::wstring& path);
  // Cancels the sender in flight, for a drop or a stop, and a connectivity
  // check under way.
  void CancelSender();
  bool NetworkReachable();

  const bool prefetcher_;
  // The server's pace when the environment shares none: every sender of
  // this worker keeps it.
  ServerPace ownPace_;
  Network::ConnectionTokenHolder connection_;
  FailureList failures_;
  DispatcherNotifier notifier_;
  std::unique_ptr<SenderEvents> senderEvents_;
  Ostrel::Threading::ResetEvent runEvent_{Ostrel::Threading::ResetEvent::Mode::Manual, true};
  Ostrel::Threading::ResetEvent stopEvent_{Ostrel::Threading::ResetEvent::Mode::Manual};
  Ostrel::Threading::ResetEvent finished_{Ostrel::Threading::ResetEvent::Mode::Manual};
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<DropReason> drop_{DropReason::None};
  // Why the last file could not be read, when that was its failure.
  std::wstring failureText_;
  std::atomic<bool> maintenance_{false};
  std::atomic<int64_t> bytesBackedUp_{0};
  std::atomic<bool> backedUpAny_{false};
  mutable std::mutex currentLock_;
  std::wstring currentPath_;                 // guarded by currentLock_
  std::shared_ptr<FileSender> sender_;       // guarded by currentLock_
  std::shared_ptr<Network::MacWebClient> connectivityCheck_;  // guarded by currentLock_
};

// Uploads the queue's files, highest priority first.
class FileDispatcher final : public FileDispatcherBase {
 public:
  FileDispatcher(Environment environment, Ostrel::Threading::ResetEvent& wakeEvent)
      : FileDispatcherBase(std::move(environment), wakeEvent, false) {}
  ~FileDispatcher() override { Stop(); }

 protected:
  bool NextEntry(FileQueueInfo* entry) override;
};

// Walks the queue a few places behind its head and asks the server about
// files in advance: files it already holds are settled at once, files it
// lacks come back marked to be uploaded without asking.
class FileDispatcherPrefetcher final : public FileDispatcherBase {
 public:
  FileDispatcherPrefetcher(Environment environment, Ostrel::Threading::ResetEvent& wakeEvent)
      : FileDispatcherBase(std::move(environment), wakeEvent, true) {}
  ~FileDispatcherPrefetcher() override { Stop(); }

 protected:
  bool NextEntry(FileQueueInfo* entry) override;

 private:
  static constexpr int64_t kBatch = 64;
  // How far behind the queue's head the walk starts.
  static constexpr int64_t kStartBehind = 5;

  // The last entry seen in this walk, where the walk goes on from; the walk
  // starts again at the head once it has seen them all and the queue grows
  // beyond the size it had then.
  std::optional<FileQueueInfo> last_;
  int64_t sizeAtRestart_ = 0;
  bool walking_ = false;
  // Entries read ahead of the walk in one search.
  std::vector<FileQueueInfo> ahead_;
  size_t aheadAt_ = 0;
};

}  // namespace KeptoraNative::Model
