#pragma once

#include <functional>
#include <string>

#include "foundation/EngineNotificationCenter.h"
#include "history/TextResultsLogBase.h"
#include "ipc/PipeMessages.h"

namespace KeptoraNative::Utility {

// The results as notifications for the user interface: one message per
// event, queued on the log channel for its next batch. With a non-zero log
// mode only the end of a backup and changes of the active state go out.
class PipeResultLog final : public TextResultsLogBase,
                            public ResultsNotificationHub::UploadProgressObserver,
                            public EngineNotificationCenter::ActiveStateObserver {
 public:
  PipeResultLog(ResultsNotificationHub& hub, EngineNotificationCenter& engine, Ipc::PipeMessages& channel,
                std::function<int32_t()> logMode);

  void OnFileResult(const Model::EventLog& record) override;
  void OnFileEvent(const std::wstring& path, int32_t resultCode, int32_t severity) override;
  void OnMessage(const std::wstring& text) override;
  void OnFileMessage(const std::wstring& path, const std::wstring& text) override;
  void OnBackupDone() override;

 private:
  using TextResultsLogBase::Notify;
  // Upload progress: path, bytes done, bytes total.
  void Notify(const std::wstring& path, const int64_t& done, const int64_t& total) override;
  void Notify(const OnActiveStatusChangedTag&) override;

  bool Quiet() const { return logMode_() != 0; }
  void FileNotification(const std::wstring& path, int32_t resultCode, int32_t severity, uint8_t kind);

  Ipc::PipeMessages& channel_;
  std::function<int32_t()> logMode_;
};

}  // namespace KeptoraNative::Utility
