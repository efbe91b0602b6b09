/*
 * Carries out what the user interface asks of the engine. Some requests are wrapped as commands
 * and queued, so that they run on the main loop in the order they came; the others act on the
 * controller, the crawler or the queue manager directly on the caller's thread. Questions are
 * answered at once, with records put together from the queues, the history and the trouble state.
 * A request to send a file first has to pass MaySend, which checks the asking user's rights.
 */
#include "app/PipeEngineLink.h"

#include "config/EngineActivity.h"
#include "crawler/SelectionRules.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "history/HistoryFile.h"
#include "ipc/PeerReadableFiles.h"
#include "ipc/TroubleTexts.h"
#include "upload/StatusTexts.h"

namespace KeptoraNative {

namespace {

class QueuedAction : public DispatchCommandBase {
 public:
  explicit QueuedAction(std::function<void()> action) : action_(std::move(action)) {}
  void Execute() override { action_(); }

 private:
  std::function<void()> action_;
};

}  // namespace

// The action runs after the caller has returned, so it must hold copies of its arguments and may
// point only to objects that live until the main loop gets to it.
void PipeEngineLink::Queue(std::function<void()> action) {
  environment_.commands.Push(std::make_shared<QueuedAction>(std::move(action)));
}

void PipeEngineLink::RefreshBackup() { environment_.controller.RefreshBackup(); }

void PipeEngineLink::ConfirmRestartBackup() { environment_.controller.ConfirmRestartBackup(); }

void PipeEngineLink::RestartEngine() { environment_.controller.RestartEngine(); }

void PipeEngineLink::Suspend() { environment_.controller.Suspend(); }

void PipeEngineLink::RestartCrawler() {
  // Without a crawler the request is dropped, not kept for a later one.
  if (auto* crawler = environment_.queue.crawler()) crawler->RequestRestart();
}

void PipeEngineLink::ApplyConfiguration(bool restart, const std::wstring& path,
                                        const Platform::PeerCredentials& requester) {
  // Bound to the requester and local to this call, so the controller must not keep a reference to
  // it.
  Ipc::PeerReadableFiles files(environment_.fileSystem, requester);
  environment_.controller.ApplyConfiguration(restart, path, files);
}

void PipeEngineLink::SetStatusRunning(int32_t running) {
  // The action captures the runtime object itself and not this link, so it does not need the link
  // when it runs.
  RuntimeConfiguration* runtime = &environment_.runtime;
  Queue([runtime, running] { runtime->StatusRunning = running; });
}

void PipeEngineLink::ShellCommand(const std::wstring& verb, const std::wstring& path,
                                  const Platform::PeerCredentials& requester) {
  // Checked before queueing, so that a refused file does not reach the main loop.
  if (verb == L"sendFile" && !MaySend(path, requester)) return;
  ControllerSteering* controller = &environment_.controller;
  Queue([controller, verb, path, requester] { controller->ShellCommand(verb, path, requester); });
}

bool PipeEngineLink::IsActive() { return environment_.controller.active(); }

Ipc::StatusRecord PipeEngineLink::Status() {
  Model::BackupQueueManager& queue = environment_.queue;
  Ipc::StatusRecord status;
  status.filesWithBackupTime = queue.CountWithBackupTime();
  // Before there is a pending queue, only files with a backup time count. With 3 of those and 5
  // pending, 8 are known.
  status.filesKnown = status.filesWithBackupTime + (queue.pending() != nullptr ? queue.pending()->tree.Count() : 0);
  status.filesFailed = queue.FailureCount();
  status.crawling = queue.crawler() != nullptr && queue.crawler()->IsCrawling();
  // Only the pending queue is tested, here and in InfoOf, so the done queue must exist whenever
  // the pending one does. Each group's figures are sums over both trees.
  if (queue.pending() != nullptr) {
    for (int group = 0; group < 3; ++group) {
      for (NativeBackupQueueContainerTree* tree : {&queue.pending()->tree, &queue.done()->tree}) {
        status.groupWithBackupTime[group] += tree->GroupCountWithBackupTime(group);
        status.groupFiles[group] += tree->GroupCount(group);
      }
    }
  }
  // The first match wins: initializing hides flushing, and flushing hides a completed cycle. If
  // none holds, engineState keeps its default.
  if (initializingBackup) {
    status.engineState = 1;
  } else if (flushingState) {
    status.engineState = 2;
  } else if (queue.cycle().CurrentStatus() == Model::CycleStatus::Completed) {
    status.engineState = 3;
  }
  const bool known = Model::FinishTimeKnown(environment_.controller.active(), environment_.trouble.Offline());
  // -1 says that there is no estimate; zero would read as finished.
  status.secondsToFinish = known ? queue.LastTimeToFinishEstimate() : -1;
  status.cycles = static_cast<int32_t>(environment_.history.Count());
  return status;
}

Ipc::FileInfo PipeEngineLink::InfoOf(const std::wstring& path) {
  Model::BackupQueueManager& queue = environment_.queue;
  Ipc::FileInfo info;
  if (queue.pending() == nullptr) return info;
  FileQueueInfo record;
  // The done queue is asked first, so a file in both is described by its done record. A file in
  // neither gives the default record, with found not set.
  if (!queue.done()->Get(path, &record) && !queue.pending()->Get(path, &record)) return info;
  info.found = true;
  info.path = record.Path();
  // The result also decides where the streak goes: up to 3 it is a success. A lastResult of 2 with
  // a resultStreak of 5 sets successStreak to 5 and leaves failureStreak at its default.
  info.lastResult = record.lastResult;
  info.lastBackupTime = record.lastBackupTime.Raw();
  info.lastWriteTime = record.lastWriteTime.Raw();
  info.size = record.size;
  info.priority = record.priority;
  (record.lastResult <= 3 ? info.successStreak : info.failureStreak) = record.resultStreak;
  return info;
}

std::optional<std::string> PipeEngineLink::CycleArchive(int32_t index) {
  // A negative index does not reach the history. The shared pointer keeps the cycle alive while
  // its text is made, even if the history drops it meanwhile.
  std::shared_ptr<Model::BackupCycle> cycle = index < 0 ? nullptr : environment_.history.GetCycle(index);
  if (!cycle) return std::nullopt;
  // UTF-16 text has zero bytes within it, so the receiver must go by the string's size, not by a
  // terminator.
  return Ostrel::Text::WideToUtf16LE(Model::CycleArchiveText(*cycle));
}

void PipeEngineLink::Skip(const std::wstring& path) {
  // The controller is asked first; only if it reports that it did not drop the file is the
  // priority lowered in the queues instead.
  if (!environment_.controller.DropFile(path)) environment_.queue.LowerPriorityEverywhere(path, 0.9);
}

void PipeEngineLink::LowerExtension(const std::wstring& extension) {
  Model::BackupQueueManager* queue = &environment_.queue;
  Queue([queue, extension] { queue->LowerExtension(extension); });
}

// The engine's own rights are no measure here: the service's unit grants it CAP_DAC_READ_SEARCH,
// so it can open files that the requester cannot.
bool PipeEngineLink::MaySend(const std::wstring& path, const Platform::PeerCredentials& requester) {
  if (Ipc::PeerReadableFiles::PeerCouldRead(environment_.fileSystem, Ostrel::Text::WideToUtf8(path), requester,
                                            &Platform::UserInGroup)) {
    return true;
  }
  const std::wstring why = L"Not sent: the user who asked (" + std::to_wstring(requester.uid) + L") may not read it";
  environment_.log.Write(path + L": " + why);
  environment_.results.fileMessage.Fire(path, why);
  return false;
}

void PipeEngineLink::ManualUpload(const std::wstring& path, const Platform::PeerCredentials& requester) {
  if (!MaySend(path, requester)) return;
  // Told before the upload is asked for, so that this message comes ahead of what the upload
  // itself reports.
  environment_.results.fileMessage.Fire(path, GetText(L"ManualUploadingFileFromShellExtension"));
  environment_.queue.UploadNow(path);
}

bool PipeEngineLink::RunningAsService() {
  // Either flag is enough here, whereas Details reports the startup option alone.
  return environment_.configuration.RunAsService || environment_.options.runningAsService;
}

// Only a request: the main loop stops the engine later, possibly after this has returned.
void PipeEngineLink::StopProgram() { environment_.ui.RequestStop(); }

int32_t PipeEngineLink::SelectionOf(const std::wstring& path) {
  return static_cast<int32_t>(GetSelectionRules().RuleExcluding(path, false));
}

Ipc::TroubleRecord PipeEngineLink::Trouble() { return Ipc::TroubleRecordOf(environment_.trouble.Now()); }

Ipc::EngineDetails PipeEngineLink::Details() {
  Ipc::EngineDetails details;
  // Both lists come from a single call, so no change can fall between reading one and the other.
  std::tie(details.watchedFolders, details.unwatchedFolders) = environment_.controller.WatchedFolders();
  details.processId = static_cast<int32_t>(environment_.processId);
  details.runningAsService = environment_.options.runningAsService;
  details.active = environment_.controller.active();
  details.dataFolder = environment_.dataFolder;
  return details;
}

}  // namespace KeptoraNative
