#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/StartupOptions.h"
#include "crawler/FileQueueInfo.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/EngineNotificationCenter.h"
#include "foundation/EventSource.h"
#include "foundation/FileVersion.h"
#include "foundation/ResultTypes.h"
#include "foundation/SignalEventNotification.h"
#include "network/WebserviceRequestPoster.h"
#include "platform/FileSystem.h"
#include "upload/SenderReports.h"
#include "upload/ServerPace.h"

namespace KeptoraNative::Model {

// The server's answer to a duplicate check.
enum CheckOutcome : int32_t { HaveIt = 0, NeedUpload = 1, AccountProblem = 2, RetryLater = 3 };

// Backs up one queued file at a time: its checksum, the duplicate check with
// the server, then the upload, whole or in segments that resume where the
// server's copy ends. One dispatcher thread uses a sender; another thread
// may only Cancel it.
class FileSender : public WebserviceRequestPoster {
 public:
  // Copies a locked file to a temporary path; true when the copy is there.
  using SnapshotCopy = std::function<bool(const std::wstring& source, const std::wstring& destination)>;

  struct Environment {
    Configuration& configuration;
    const StartupOptions& options;
    Platform::FileSystem& fileSystem;
    DiagnosticLog& log;
    EngineNotificationCenter& engine;
    SenderReports& reports;
    // The user-interface text of a resource key.
    std::function<std::wstring(const std::wstring&)> text;
    SnapshotCopy snapshot;  // null: files are always read in place
    std::wstring temporaryFolder;  // the engine's folder for copies of busy files
    // Pauses the sender; tests pass one that does not sleep.
    std::function<void(int32_t milliseconds)> sleep;
    // The server's pace, shared with the other senders of the run and kept
    // beyond this sender's file; null: a pace of the sender's own.
    ServerPace* pace = nullptr;
  };

  // The largest "delay" (an hour) and "segsize" (a segment is one buffer in
  // memory) taken from the server; a larger one is an improper answer.
  static constexpr int64_t kMaxServerDelayMs = 3'600'000;
  static constexpr int64_t kMaxSegmentBytes = 64LL * 1024 * 1024;

  FileSender(Environment environment, Network::ConnectionTokenHolder* holder, bool prefetchMode,
             std::ostream& console);
  ~FileSender() override;

  void OnNetworkFailure() override;

  // Backs up `entry` (its checksum, size and time are updated); true on
  // success. The outcome is in result().
  bool SendFile(FileQueueInfo& entry);

  // One duplicate check. `resumeSegment` receives "resume_segment" when the
  // answer carries one.
  bool DoYouHaveIt(const FileQueueInfo& entry, const std::wstring& fileChecksum, const std::wstring& segmentChecksum,
                   int64_t segmentLength, int32_t segmentIndex, int32_t* resumeSegment, CheckOutcome* outcome);

  int32_t ThrottleDelayMs() const;

  int32_t result() const { return result_; }
  // When the content of the last file was captured: the moment its version
  // was read (before the copy, for a snapshot). A success is recorded as a
  // backup of that moment, so that a change after it is never taken for
  // backed up.
  Utility::DateTime captureTime() const { return captureTime_; }
  int32_t segmentSize() const { return segmentSize_; }
  // The server's delay as the run last learned it.
  int32_t delay() const { return pace_->DelayMs(); }
  const std::wstring& errorText() const { return errorText_; }
  const std::wstring& lastAnswer() const { return lastAnswer_; }

  // path, error level
  using ResultObserver = Ostrel::SignalEventNotification2<std::wstring, int32_t>;
  Ostrel::EventSource<ResultObserver> resultNotification;
  Ostrel::EventSource<ResultObserver> secondNotification;  // raised by the dispatcher's side only
  Ostrel::EventSource<Ostrel::SignalEventNotification0> maintenanceNotification;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> answerNotification;

 private:
  // The transfer itself (FileSenderTransfer.cpp).
  bool UploadFile(FileQueueInfo& entry);
  bool UploadSegmented(FileQueueInfo& entry);
  bool UploadWhole(FileQueueInfo& entry);
  // Segment `index` is sent from `segment`, `length` bytes in memory. The
  // whole file (index -1) goes from `segment` when that holds its `length`
  // bytes, or else is read from the read path while it is sent, and must be
  // versionRead_, which `checksum` was taken of, from its first byte to its
  // last.
  bool SendSegmentWithRetry(const std::vector<uint8_t>& segment, FileQueueInfo& entry, const std::wstring& checksum,
                            int32_t index, int64_t length);
  bool SendSegment(const std::vector<uint8_t>& segment, FileQueueInfo& entry, const std::wstring& checksum,
                   int32_t index, int64_t length);
  std::vector<uint8_t> ReadSegment(const std::wstring& path, int64_t offset, int64_t length);
  // The read path is still versionRead_.
  bool StillTheVersionRead();
  // A success stands only while the file is still the version read; the
  // server's answer may come long after the read.
  bool Confirmed();

  bool PrepareReadPath(const FileQueueInfo& entry);
  void ComputeChecksum(FileQueueInfo& entry, bool forced);
  void Fail(int32_t resultCode, int32_t level);
  // True, with the result Suspended, once the sender was cancelled.
  bool StopIfCancelled();
  bool HandleWebException(const Ostrel::WebException& e, CheckOutcome* outcome, bool* retry);
  // Raises the server error of an answer's value outside what is taken.
  [[noreturn]] static void OutOfRange(const std::wstring& key, int64_t value, const std::wstring& answer);

  Environment environment_;
  bool prefetchMode_;
  // The version of the read path that the entry's checksum describes and
  // the transfer sends.
  FileVersion versionRead_;
  // The source's version a snapshot copy was taken of, when the read path
  // is a copy: what the entry records as read.
  FileVersion copiedVersion_;
  Utility::DateTime captureTime_;
  int32_t segmentSize_ = 0;
  ServerPace ownPace_;
  ServerPace* pace_;
  std::wstring errorText_;
  std::wstring lastAnswer_;
  int32_t result_ = Transferring;
  std::wstring readPath_;
  std::wstring currentPath_;
  bool retryFlag_ = false;
};

}  // namespace KeptoraNative::Model
