#pragma once

#include "app/ControllerSteering.h"
#include "app/EngineCommands.h"
#include "app/UIManager.h"
#include "config/Configuration.h"
#include "config/RuntimeConfiguration.h"
#include "config/StartupOptions.h"
#include "foundation/ResultsNotificationHub.h"
#include "history/BackupHistory.h"
#include "ipc/PipeCommandDispatch.h"
#include "platform/FileSystem.h"
#include "queue/BackupQueueManager.h"

namespace KeptoraNative {


// What the user interface's requests do to the running engine. Changes of
// state run on the main loop; the answers are read from the queue manager
// and the history under their own locks, on the command socket's thread.
class PipeEngineLink final : public Ipc::EngineLink {
 public:
  struct Environment {
    ControllerSteering& controller;
    Model::BackupQueueManager& queue;
    Model::BackupHistory& history;
    EngineCommandQueue& commands;
    Configuration& configuration;
    RuntimeConfiguration& runtime;
    StartupOptions& options;
    ResultsNotificationHub& results;
    EngineTrouble& trouble;
    UI::UIManager& ui;
    Platform::FileSystem& fileSystem;
    DiagnosticLog& log;
    std::wstring dataFolder;
    int64_t processId = 0;
  };

  explicit PipeEngineLink(Environment environment) : environment_(std::move(environment)) {}

  // Whether `requester` may have the engine send `path`: it could read the
  // file itself (the rule of the files a peer names). Refusals are logged
  // and told to the user interface.
  bool MaySend(const std::wstring& path, const Platform::PeerCredentials& requester);

  void Queue(std::function<void()> action) override;
  void RefreshBackup() override;
  void ConfirmRestartBackup() override;
  void RestartEngine() override;
  void Suspend() override;
  void RestartCrawler() override;
  void ApplyConfiguration(bool restart, const std::wstring& path, const Platform::PeerCredentials& requester) override;
  // The main loop reads and saves the flag: it is changed there, in order
  // with the commands that came with it.
  void SetStatusRunning(int32_t running) override;
  // May start the backup, which only the main loop does.
  void ShellCommand(const std::wstring& verb, const std::wstring& path,
                    const Platform::PeerCredentials& requester) override;
  bool IsActive() override;
  Ipc::StatusRecord Status() override;
  Ipc::FileInfo InfoOf(const std::wstring& path) override;
  std::optional<std::string> CycleArchive(int32_t index) override;
  void Skip(const std::wstring& path) override;
  // Counts the extension in the settings, which the main loop saves.
  void LowerExtension(const std::wstring& extension) override;
  // A file is sent only for a peer that could read it itself.
  void ManualUpload(const std::wstring& path, const Platform::PeerCredentials& requester) override;
  bool RunningAsService() override;
  void StopProgram() override;
  Ipc::EngineDetails Details() override;
  Ipc::TroubleRecord Trouble() override;
  int32_t SelectionOf(const std::wstring& path) override;

 private:
  Environment environment_;
};

}  // namespace KeptoraNative
