#pragma once

#include <memory>
#include <string>

#include "app/ControllerParts.h"
#include "upload/BackupStatistics2.h"
#include "upload/FileDispatcherManager.h"
#include "upload/RateMeter.h"

namespace KeptoraNative {

// The controller's upload workers: the dispatcher manager of one backup
// run, over the process's settings, queue and hubs.
class UploadDispatchers final : public DispatcherPart {
 public:
  explicit UploadDispatchers(Model::FileDispatcherBase::Environment environment, int32_t workers = 1);
  ~UploadDispatchers() override;

  void ShowProgressOn(UI::ProgressObserver& display) override;
  void Start() override { manager_.Start(); }
  void Stop() override { manager_.Stop(); }
  void ResetWakeEvent() override { manager_.ResetWakeEvent(); }
  void SetWakeEvent() override { manager_.SetWakeEvent(); }
  void DropFileOutsideFolder(const std::wstring& folder) override { manager_.DropFileOutsideFolder(folder); }
  bool DropFile(const std::wstring& path) override { return manager_.DropFile(path); }

  Model::FileDispatcherManager& manager() { return manager_; }

  // The workers the engine runs: the process's settings, queue, hubs and
  // display rates; snapshot copies of locked files; dumps on standard output.
  static std::unique_ptr<DispatcherPart> MakeDefault();

 private:
  class DisplayForwarder;

  std::unique_ptr<DisplayForwarder> forwarder_;
  Model::FileDispatcherManager manager_;
};

// The rates the display and the time to finish are computed from; they
// outlive every run's workers.
Model::RateMeterPair& GetDisplayRates();

// The pace the server last asked for, shared by every run's workers.
Model::ServerPace& GetServerPace();

// The process's live figures over its queue, settings and display rates.
Model::BackupStatistics2& GetBackupStatistics();

}  // namespace KeptoraNative
