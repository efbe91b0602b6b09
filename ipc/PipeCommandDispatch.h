#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "foundation/DateTime.h"
#include "foundation/DiagnosticLog.h"
#include "ipc/PipeMessageCodec.h"
#include "ipc/PipeMessages.h"
#include "ipc/PipeThread.h"

namespace KeptoraNative::Ipc {

// What the user interface's requests need of the engine.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  // Runs `action` on the main loop, after what was queued before it.
  virtual void Queue(std::function<void()> action) = 0;
  // Run on the main loop, through Queue.
  virtual void RefreshBackup() = 0;
  virtual void ConfirmRestartBackup() = 0;
  virtual void RestartEngine() = 0;
  virtual void Suspend() = 0;
  virtual void RestartCrawler() = 0;
  // `requester`: the peer that named the file, which must be able to read
  // it itself.
  virtual void ApplyConfiguration(bool restart, const std::wstring& path,
                                  const Platform::PeerCredentials& requester) = 0;
  // Answered or done at once, on the command socket's thread.
  virtual void SetStatusRunning(int32_t running) = 0;
  // `requester` as above, for a verb that sends the file.
  virtual void ShellCommand(const std::wstring& verb, const std::wstring& path,
                            const Platform::PeerCredentials& requester) = 0;
  virtual bool IsActive() = 0;
  virtual StatusRecord Status() = 0;
  virtual FileInfo InfoOf(const std::wstring& path) = 0;
  // The cycle's archive as UTF-16LE bytes; nothing outside the history.
  virtual std::optional<std::string> CycleArchive(int32_t index) = 0;
  virtual void Skip(const std::wstring& path) = 0;
  virtual void LowerExtension(const std::wstring& extension) = 0;
  virtual void ManualUpload(const std::wstring& path, const Platform::PeerCredentials& requester) = 0;
  virtual bool RunningAsService() = 0;
  // The user interface closes: the program stops with it.
  virtual void StopProgram() = 0;
  virtual EngineDetails Details() = 0;
  // What the status must show beside its figures.
  virtual TroubleRecord Trouble() = 0;
  // Run on the main loop, through Queue: the selection rule that keeps
  // `path` out (0: none).
  virtual int32_t SelectionOf(const std::wstring& path) = 0;
};

// The engine's answer to each request of the command socket: state changes
// queued for the main loop, replies and single-file requests at once. Types
// it does not handle are ignored.
class PipeCommandDispatch final : public PipeServerCallback {
 public:
  PipeCommandDispatch(EngineLink& engine, PipeMessages& logChannel, DiagnosticLog& log, std::ostream& console)
      : engine_(engine), logChannel_(logChannel), log_(log), console_(console) {}

  void OnClientConnected(const Platform::PeerCredentials& peer) override { peer_ = peer; }
  void OnMessageReceived(const ReceivedMessage& message) override;

  // When a message last came; the construction time before the first.
  Utility::DateTime LastContact() const { return Utility::DateTime(lastContact_.load()); }
  // 0: file, progress and text notifications go to the user interface.
  int32_t LogMode() const { return logMode_; }

 private:
  EngineLink& engine_;
  PipeMessages& logChannel_;
  DiagnosticLog& log_;
  std::ostream& console_;
  std::atomic<int64_t> lastContact_{Utility::DateTime::Now().Raw()};
  std::atomic<int32_t> logMode_{0};
  Platform::PeerCredentials peer_;  // the socket's thread only
};

}  // namespace KeptoraNative::Ipc
