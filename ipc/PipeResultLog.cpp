/*
 * Turns backup results, progress and active-state changes into messages for the user interface.
 * The notification sources call the overrides, which build a message and queue it on the channel
 * without connecting or writing; it leaves with the channel's next Flush. File reports, texts and
 * progress ask for the log mode at each event, so a changed mode applies from the next one.
 */
#include "ipc/PipeResultLog.h"

#include "ipc/PipeMessageCodec.h"
#include "upload/ResultCodeText.h"

namespace KeptoraNative::Utility {

PipeResultLog::PipeResultLog(ResultsNotificationHub& hub, EngineNotificationCenter& engine,
                             Ipc::PipeMessages& channel, std::function<int32_t()> logMode)
    : channel_(channel), logMode_(std::move(logMode)) {
  // Subscribing comes after both members are set, since notifications may arrive from here on and
  // use them.
  SubscribeTo(hub);
  hub.uploadProgress.Subscribe(this);
  engine.activeStateChanged.Subscribe(this);
}

void PipeResultLog::FileNotification(const std::wstring& path, int32_t resultCode, int32_t severity, uint8_t kind) {
  if (Quiet()) return;
  channel_.Send(Ipc::BuildFileNotification(
                    Ipc::FileNotification{path, Model::ResultCodeText(resultCode, severity), resultCode, kind}),
                false);
}

void PipeResultLog::OnFileResult(const Model::EventLog& record) {
  FileNotification(record.filePath, record.resultCode, record.severity, 0);
}

void PipeResultLog::OnFileEvent(const std::wstring& path, int32_t resultCode, int32_t severity) {
  FileNotification(path, resultCode, severity, 1);
}

void PipeResultLog::OnMessage(const std::wstring& text) {
  if (!Quiet()) channel_.Send(Ipc::BuildString(text), false);
}

void PipeResultLog::OnFileMessage(const std::wstring& path, const std::wstring& text) {
  if (!Quiet()) channel_.Send(Ipc::BuildString(path + L" : " + text), false);
}

void PipeResultLog::OnBackupDone() { channel_.Send(Ipc::BuildString(L"Backup Complete"), false); }

void PipeResultLog::Notify(const std::wstring& path, const int64_t& done, const int64_t& total) {
  if (Quiet()) return;
  // A total of 0 gives a fraction that is not a number; it is sent as it is.
  const float fraction = static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
  // With 50 of 200 bytes done the fraction is 0.25; dividing the integers without the casts would
  // give 0 until the end.
  channel_.Send(Ipc::BuildProgress(path, fraction), false);
}

void PipeResultLog::Notify(const OnActiveStatusChangedTag&) {
  channel_.Send(Ipc::BuildHeaderOnly(Ipc::kActiveStateChanged), false);
}

}  // namespace KeptoraNative::Utility
