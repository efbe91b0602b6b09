#pragma once

#include <functional>
#include <string>

#include "foundation/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "queue/NativeBackupQueueContainerTree.h"
#include "queue/QueueCollaborators.h"

namespace KeptoraNative::Model {

// The queues' state in the data folder: the pending queue with the crawl
// work list in "backupState_20", the done set in "backupState2_20", each
// written as ".2.dat" and read as ".2.dat" or ".dat".
class QueueStateFiles final : public QueueStateStore {
 public:
  QueueStateFiles(Platform::FileSystem& fileSystem, std::function<std::wstring()> dataFolder, DiagnosticLog& log)
      : fileSystem_(fileSystem), dataFolder_(std::move(dataFolder)), log_(log) {}

  bool SaveState(BackupQueueManager& manager, std::wstring* failure) override;
  // Loads what there is; a missing or damaged state has the queues rebuilt
  // by crawling.
  void LoadState(BackupQueueManager& manager) override;

  // Writes `tree` to `baseName` + ".2.dat" through a new file beside it,
  // flushed to disk and renamed over the old one, so that a crash leaves
  // the old file or the new one, never a part. False (logged) on failure.
  bool SaveQueue(NativeBackupQueueContainerTree& tree, const std::wstring& baseName, std::wstring* failure);
  // Loads the file at `path` into `tree`; false when it cannot be opened
  // (`*found` false) or not loaded (logged, the tree as it was).
  bool LoadQueue(NativeBackupQueueContainerTree& tree, const std::wstring& path, bool* found);

  static constexpr const wchar_t* kPendingName = L"backupState_20";
  static constexpr const wchar_t* kDoneName = L"backupState2_20";

 private:
  std::wstring PathOf(const std::wstring& name) const;
  // Deletes the new files of saves a crash cut short.
  void RemoveUnfinishedSaves();

  Platform::FileSystem& fileSystem_;
  std::function<std::wstring()> dataFolder_;
  DiagnosticLog& log_;
};

}  // namespace KeptoraNative::Model
