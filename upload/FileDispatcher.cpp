#include "upload/FileDispatcher.h"

#include <algorithm>
#include <chrono>

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "foundation/TextConversion.h"
#include "upload/ResultCodeText.h"

namespace KeptoraNative::Model {

namespace {

using Utility::DateTime;

std::wstring NormalisedPath(const std::wstring& path) { return PathRules::Native().NormaliseLastDoubleSeparator(path); }

}  // namespace

// The listeners a dispatcher subscribes to each of its senders: the
// results and the progress go to the notifier; maintenance and regular
// answers tell when the server's maintenance ends.
class FileDispatcherBase::SenderEvents : public Ostrel::SignalEventNotification0 {
 public:
  explicit SenderEvents(FileDispatcherBase& dispatcher) : dispatcher_(dispatcher) {}

  void Subscribe(FileSender& sender) {
    sender.resultNotification.Subscribe(&dispatcher_.notifier_);
    sender.secondNotification.Subscribe(&dispatcher_.notifier_);
    sender.progress.Subscribe(&dispatcher_.notifier_);
    sender.maintenanceNotification.Subscribe(&maintenance_);
    sender.answerNotification.Subscribe(this);
  }

  // A regular answer: a maintenance shown for the file is over.
  void Notify() override {
    if (!dispatcher_.maintenance_.exchange(false)) return;
    dispatcher_.notifier_.OnFileResult(dispatcher_.currentPath(), Transferring);
  }

 private:
  struct Maintenance : Ostrel::SignalEventNotification0 {
    explicit Maintenance(FileDispatcherBase& dispatcher) : dispatcher(dispatcher) {}
    void Notify() override { dispatcher.maintenance_ = true; }
    FileDispatcherBase& dispatcher;
  };

  FileDispatcherBase& dispatcher_;
  Maintenance maintenance_{dispatcher_};
};

FileDispatcherBase::FileDispatcherBase(Environment environment, Ostrel::Threading::ResetEvent& wakeEvent,
                                       bool prefetcher)
    : environment_(std::move(environment)),
      wakeEvent_(wakeEvent),
      prefetcher_(prefetcher),
      notifier_(DispatcherNotifier::Environment{environment_.results, environment_.sender.engine,
                                                environment_.sender.log, prefetcher ? nullptr : environment_.meters,
                                                prefetcher ? nullptr : environment_.progress}),
      senderEvents_(std::make_unique<SenderEvents>(*this)) {}

FileDispatcherBase::~FileDispatcherBase() = default;

void FileDispatcherBase::Start() {
  if (started_.exchange(true)) return;
  if (!StartThread()) {
    started_ = false;
    environment_.sender.log.Write(L"The upload worker could not be started");
  }
}

void FileDispatcherBase::RequestStop() {
  stop_ = true;
  stopEvent_.Set();
  if (!started_) return;
  // The thread may be between files, waiting for the queue, or in a
  // transfer: each of those waits ends on one of these.
  wakeEvent_.Set();
  if (auto* pending = environment_.queue.pending()) {
    pending->fileAddedEvent.Set();
    pending->WakeGrowthWaiters();
  }
  CancelSender();
}

void FileDispatcherBase::Stop() {
  RequestStop();
  if (!started_) return;
  // Told again until it has ended: a wait it entered after the last telling
  // ends on the next.
  while (!finished_.WaitFor(std::chrono::milliseconds(100))) RequestStop();
  Join();
  started_ = false;
}

void FileDispatcherBase::CancelSender() {
  std::shared_ptr<FileSender> sender;
  std::shared_ptr<Network::MacWebClient> check;
  {
    std::lock_guard<std::mutex> hold(currentLock_);
    sender = sender_;
    check = connectivityCheck_;
  }
  if (sender) sender->Cancel();
  if (check) check->Abort();
}

bool FileDispatcherBase::NetworkReachable() {
  if (!environment_.checkConnectivity) return true;
  auto client = std::make_shared<Network::MacWebClient>();
  {
    std::lock_guard<std::mutex> hold(currentLock_);
    connectivityCheck_ = client;
  }
  // A stop that came first finds no check to abort: it is seen here.
  const bool reachable = !StopRequested() && environment_.checkConnectivity(*client);
  std::lock_guard<std::mutex> hold(currentLock_);
  connectivityCheck_.reset();
  return reachable;
}

std::wstring FileDispatcherBase::currentPath() const {
  std::lock_guard<std::mutex> hold(currentLock_);
  return currentPath_;
}

void FileDispatcherBase::SetCurrentPath(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(currentLock_);
  currentPath_ = path;
}

bool FileDispatcherBase::DropFile(const std::wstring& path) {
  const std::wstring current = currentPath();
  if (current.empty() || NormalisedPath(current) != NormalisedPath(path)) return false;
  drop_ = DropReason::File;
  CancelSender();
  return true;
}

void FileDispatcherBase::DropFileOutsideFolder(const std::wstring& folder) {
  const std::wstring current = currentPath();
  if (current.empty()) return;
  // "Within" by spelling: the manual upload names the folder as the user
  // gave it.
  if (NormalisedPath(current).rfind(NormalisedPath(folder), 0) == 0) return;
  drop_ = DropReason::Folder;
  CancelSender();
}

bool FileDispatcherBase::Rest(int32_t milliseconds) {
  if (milliseconds > 0) stopEvent_.WaitFor(std::chrono::milliseconds(milliseconds));
  return !StopRequested();
}

void FileDispatcherBase::Run() {
  // However the loop ends, Stop learns of it.
  struct Finish {
    Ostrel::Threading::ResetEvent& finished;
    ~Finish() { finished.Set(); }
  } finish{finished_};

  const FileSender::Environment& base = environment_.sender;
  // The senders report to this dispatcher, and their pauses end on a stop.
  // A sender is made for each file; the server's pace outlives them.
  const FileSender::Environment senderEnvironment{base.configuration,
                                                  base.options,
                                                  base.fileSystem,
                                                  base.log,
                                                  base.engine,
                                                  notifier_,
                                                  base.text,
                                                  base.snapshot,
                                                  base.temporaryFolder,
                                                  [this](int32_t milliseconds) { Rest(milliseconds); },
                                                  base.pace != nullptr ? base.pace : &ownPace_};
  // The sender of the last file, whose pause comes before the next.
  std::shared_ptr<FileSender> previous;
  while (!StopRequested()) {
    SetCurrentPath(L"");
    drop_ = DropReason::None;
    if (previous) {
      // At the pace known now: an answer to the other worker during the
      // last file counts.
      const int32_t pauseMs = previous->ThrottleDelayMs();
      previous.reset();
      if (environment_.pausing) environment_.pausing(pauseMs);
      if (!Rest(pauseMs)) break;
    }
    auto sender = std::make_shared<FileSender>(senderEnvironment, &connection_, prefetcher_, environment_.console);
    senderEvents_->Subscribe(*sender);
    {
      std::lock_guard<std::mutex> hold(currentLock_);
      sender_ = sender;
    }
    // A stop that came while the sender was made finds it here.
    if (StopRequested()) break;
    if (!runEvent_.WaitFor(std::chrono::milliseconds(10000))) runEvent_.Set();

    FileQueueInfo entry;
    if (!NextEntry(&entry)) continue;
    // Given back however the file ends, for another worker to take if it
    // stays queued.
    struct GiveBack {
      InFlightFiles* inFlight;
      const std::wstring path;
      ~GiveBack() {
        if (inFlight != nullptr) inFlight->Release(path);
      }
    } giveBack{environment_.inFlight, entry.Path()};
    if (!prefetcher_) environment_.queue.cycle().MarkActive();
    SetCurrentPath(entry.Path());
    notifier_.SetCurrent(entry, prefetcher_);
    BackUp(entry, *sender);
    previous = sender;
  }
  std::lock_guard<std::mutex> hold(currentLock_);
  sender_.reset();
  currentPath_.clear();
}

void FileDispatcherBase::BackUp(FileQueueInfo& entry, FileSender& sender) {
  DiagnosticLog& log = environment_.sender.log;
  int32_t result = UnknownError;
  bool succeeded = false;
  failureText_.clear();
  // No failure of one file may end the worker: every exception becomes a
  // result and goes through the retry rules.
  try {
    succeeded = sender.SendFile(entry);
    result = sender.result();
  } catch (const Ostrel::FileNotFoundException& e) {
    log.Write(L"Error backing up file, file not found\n" + e.Message());
    result = FileNotFound;
  } catch (const Ostrel::DirectoryNotFoundException& e) {
    log.Write(L"Error backing up file, directory not found\n" + e.Message());
    result = FileNotFound;
  } catch (const Ostrel::IOException& e) {
    log.Write(L"Error backing up file, can't access file: " + e.Message());
    failureText_ = e.Message();
    result = UnableToAccessFile;
  } catch (const Ostrel::SocketException& e) {
    log.Write(L"Socket error backing up file: " + e.Message());
    result = TransferError;
  } catch (const Ostrel::KeptoraFileAccessWhileReadingException& e) {
    log.Write(L"Error backing up file, can't access file: " + e.Message());
    failureText_ = e.Message();
    result = UnableToAccessFile;
  } catch (const Ostrel::KeptoraGenericException& e) {
    log.Write(L"Error backing up file, unexpected answer from the server: " + e.Message());
    result = ServerInternalError;
  } catch (const Ostrel::KeptoraServerErrorException& e) {
    log.Write(L"Error backing up file, improper answer from the server: " + e.Message());
    result = ServerInternalError;
  } catch (const std::exception& e) {
    log.Write(L"Error backing up file: " + Ostrel::Text::Utf8ToWide(e.what()));
    result = UnknownError;
  }
  if (succeeded) {
    OnSuccess(entry, result, sender.captureTime());
  } else {
    OnFailure(entry, result, sender);
  }
}

void FileDispatcherBase::Report(const std::wstring& path, int32_t result, int32_t level) {
  notifier_.PublishResult(path, result, level);
  notifier_.OnFileResult(path, result);
}

void FileDispatcherBase::OnSuccess(FileQueueInfo& entry, int32_t result, DateTime capturedAt) {
  BackupQueueManager& queue = environment_.queue;
  if (result == Prefetched_DONOTTRANSLATE_) {
    // Back to the queue, to be uploaded without asking again; not when the
    // dispatcher has finished the file meanwhile (it would be sent twice).
    entry.flags |= FileQueueInfo::kUploadWithoutAsking;
    if (queue.pending() != nullptr) queue.pending()->UpdateIfPresent(entry);
    notifier_.ClearCurrent();
    return;
  }
  RecordResult(entry, result, DateTime::Now());
  Report(entry.Path(), result, ErrorLevelOrdinary);
  // The servers took a file: they are reachable and take the account.
  EngineTrouble& trouble = environment_.sender.engine.trouble;
  trouble.ServerReachable(environment_.sender.log, capturedAt);
  trouble.AccountAccepted();
  trouble.Readable(entry.Path());
  environment_.sender.configuration.backupStatistics.numFilesSuccess += 1;
  // Backed up as of when its content was read, not when the server answered.
  queue.CompleteFile(entry, true, capturedAt);
  bytesBackedUp_ += entry.size;
  backedUpAny_ = true;
  notifier_.ClearCurrent();
}

void FileDispatcherBase::OnFailure(FileQueueInfo& entry, int32_t result, FileSender& sender) {
  const bool stopping = StopRequested();
  const DropReason drop = drop_;
  // A suspension is no failure of the file, nor a file the user took out.
  if (drop == DropReason::None && !stopping) environment_.sender.configuration.backupStatistics.numFilesFailed += 1;
  failures_.Add(entry.Path(), sender.lastAnswer());
  if (stopping) {
    result = Suspended;
  } else if (drop != DropReason::None) {
    result = Skipped;
  } else if (result != UnableToAccessFile && result != FileNotFound && !NetworkReachable()) {
    if (StopRequested()) {
      result = Suspended;  // the stop ended the check
    } else {
      // The network is down: the file stays where it is in the queue and
      // comes back once the servers answer again.
      const int32_t shown = result == ProxyAuthenticationError ? ProxyAuthenticationError : NetworkDown;
      const std::wstring& answer = sender.lastAnswer();
      EngineTrouble& trouble = environment_.sender.engine.trouble;
      // Logged once for the outage, with the answer that showed it.
      trouble.ServerUnreachable(answer.empty() ? ResultCodeText(shown, ErrorLevelNetworkDown) : answer,
                                environment_.sender.log);
      Report(entry.Path(), shown, ErrorLevelNetworkDown);
      environment_.results.networkDown.Fire();
      notifier_.ClearCurrent();
      // The next file would fail the same way at once: the worker waits
      // for the servers to answer again instead of spinning through the
      // queue.
      while (Rest(kNetworkDownPollMs)) {
        const DateTime asked = DateTime::Now();
        if (NetworkReachable()) {
          trouble.ServerReachable(environment_.sender.log, asked);
          break;
        }
        if (!StopRequested()) trouble.ServerUnreachable(L"", environment_.sender.log);
      }
      return;
    }
  }
  HandleFailure(entry, result, drop, sender);
  notifier_.ClearCurrent();
}

void FileDispatcherBase::HandleFailure(FileQueueInfo& entry, int32_t result, DropReason drop, FileSender& sender) {
  BackupQueueManager& queue = environment_.queue;
  const std::wstring path = entry.Path();
  environment_.sender.log.Write(path + L": " + ResultCodeText(result, ErrorLevelOrdinary) + sender.errorText());
  // Only a read that failed with a reason; a file that changed under the
  // sender is no unreadable file.
  if (result == UnableToAccessFile && !failureText_.empty()) {
    environment_.sender.engine.trouble.CannotRead(path, failureText_, true);
  }
  const DateTime now = DateTime::Now();
  RecordResult(entry, result, now);
  const RetryDecision decision =
      DecideRetry(result, entry, drop, now, LastServerFailureTicks(), queue.IsOnNetworkFileSystem(path));
  if (decision.removeFromQueue) {
    environment_.sender.log.Write(L"File not found, deleting from queue: " + path);
    queue.RemoveEverywhere(path);
  } else if (queue.pending() != nullptr) {
    // The whole decision in one write, and only while the file is still
    // queued: one the crawler, the watcher or the user took out during
    // the attempt stays out.
    if (decision.useShadowCopy) entry.flags |= FileQueueInfo::kUseShadowCopy;
    if (decision.priorityFactor < 1.0) {
      entry.priority = static_cast<float>(entry.priority * decision.priorityFactor);
      if (queue.done() != nullptr) queue.done()->MultiplyPriority(path, decision.priorityFactor);
    }
    queue.pending()->UpdateIfPresent(entry);
  }
  // A file given up is reported as such, not as one to be tried later.
  Report(path, result, decision.level == ErrorLevelPermanent ? ErrorLevelPermanent : ErrorLevelOrdinary);
  if (decision.level == ErrorLevelPermanent) queue.CompleteFile(entry, false);
  if (decision.waitMs >= 1 && !StopRequested()) wakeEvent_.WaitFor(std::chrono::milliseconds(decision.waitMs));
}

bool FileDispatcher::NextEntry(FileQueueInfo* entry) {
  return environment_.queue.FetchNextFile(entry, wakeEvent_, &stopFlag(), environment_.inFlight);
}

bool FileDispatcherPrefetcher::NextEntry(FileQueueInfo* entry) {
  BackupQueueSignalled* pending = environment_.queue.pending();
  if (pending == nullptr) return false;
  const auto step = std::chrono::milliseconds(environment_.sender.options.veryFast ? 1000 : 10000);
  auto restart = [&] {
    // Everything seen: start again from the head once more files come. A
    // walk from the head passes every file asked about already, so behind a
    // long queue it waits for a share of new files (an eighth of the
    // queue), or for a step of time when fewer came: files trickling in one
    // by one (a crawl at its polite pace) would each cost a walk through the
    // whole queue. Behind a short one, the first new file is enough.
    last_.reset();
    sizeAtRestart_ = pending->tree.Count();
    const int64_t enough = sizeAtRestart_ + std::max(int64_t{1}, sizeAtRestart_ / 8);
    while (!StopRequested() && !pending->WaitForMoreThan(enough - 1, step, &stopFlag()) &&
           pending->tree.Count() <= sizeAtRestart_) {
    }
  };
  if (!walking_ && !StopRequested()) {
    // The first walk starts a few places behind the head, which the
    // dispatcher is about to take anyway.
    walking_ = true;
    std::vector<FileQueueInfo> head;
    pending->tree.GetRangeAfter(0, L"", kStartBehind, &head);
    if (static_cast<int64_t>(head.size()) < kStartBehind) {
      restart();
    } else {
      last_ = std::move(head.back());
    }
  }
  while (!StopRequested()) {
    if (aheadAt_ >= ahead_.size()) {
      ahead_.clear();
      aheadAt_ = 0;
      // Files asked about already are passed over in the tree, unread.
      pending->tree.GetRangeAfter(last_ ? last_->priority : 0, last_ ? last_->Path() : std::wstring(), kBatch,
                                  &ahead_, FileQueueInfo::kUploadWithoutAsking);
      if (ahead_.empty()) {
        restart();
        continue;
      }
    }
    FileQueueInfo& next = ahead_[aheadAt_++];
    last_ = next;
    // A file an upload worker has is asked about by nobody else.
    if ((next.flags & FileQueueInfo::kUploadWithoutAsking) == 0 &&
        (environment_.inFlight == nullptr || environment_.inFlight->Claim(next.Path()))) {
      *entry = std::move(next);
      return true;
    }
  }
  return false;
}

}  // namespace KeptoraNative::Model
