#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "foundation/DiagnosticLog.h"
#include "history/TextResultsLogBase.h"

namespace KeptoraNative::Utility {

// The results file in the data folder.
inline constexpr wchar_t kTextResultsFileName[] = L"BackupResult.txt";

// The results as readable lines in "BackupResult.txt": a file normally gives
// two, its path with the action and the start's tag once work on it has
// started (written when the next event comes), then its path with "->[" and
// its outcome. Messages, file messages and the end of a backup are a line
// each. The file is written as the diagnostic log is: time-stamped entries,
// reopened for each, rotated when large.
class TextResultsLog final : public TextResultsLogBase {
 public:
  // Writes to `path`, under the title "Backup result log"; nothing is
  // written when `loggingEnabled` is false.
  TextResultsLog(ResultsNotificationHub& hub, const std::wstring& path, bool loggingEnabled,
                 Platform::FileSystem& fileSystem = Platform::FileSystem::Default());

  void OnFileResult(const Model::EventLog& record) override;
  void OnFileEvent(const std::wstring& path, int32_t resultCode, int32_t severity) override;
  void OnMessage(const std::wstring& text) override;
  void OnFileMessage(const std::wstring& path, const std::wstring& text) override;
  void OnBackupDone() override;

 private:
  // Writes the line of the file whose work started last, if any is waiting.
  void FlushPending();

  std::ostream silent_{nullptr};  // the writer never echoes to a console
  DiagnosticLog writer_;
  std::mutex lock_;
  std::shared_ptr<const Model::EventLog> pendingRecord_;  // guarded by lock_
  std::shared_ptr<const std::wstring> pendingTag_;        // guarded by lock_
};

}  // namespace KeptoraNative::Utility
