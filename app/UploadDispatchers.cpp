#include "app/UploadDispatchers.h"

#include <iostream>

#include "app/UIManager.h"
#include "config/Configuration.h"
#include "config/DataFolder.h"
#include "config/EngineSettings.h"
#include "config/StartupOptions.h"
#include "crawler/SelectionRules.h"
#include "foundation/TextConversion.h"
#include "foundation/TextRepository.h"
#include "platform/SystemEnvironment.h"
#include "service/shadowcopy/ShadowCopyImpl.h"
#include "upload/Connectivity.h"

namespace KeptoraNative {

// Shows the dispatchers' progress on the display.
class UploadDispatchers::DisplayForwarder : public Model::ProgressTextObserver {
 public:
  explicit DisplayForwarder(UI::ProgressObserver& display) : display_(display) {}
  void Notify(const std::wstring& text, const float& fraction) override { display_.ShowProgress(text, fraction); }

 private:
  UI::ProgressObserver& display_;
};

UploadDispatchers::UploadDispatchers(Model::FileDispatcherBase::Environment environment, int32_t workers)
    : manager_(std::move(environment), workers) {}

UploadDispatchers::~UploadDispatchers() { manager_.Stop(); }

void UploadDispatchers::ShowProgressOn(UI::ProgressObserver& display) {
  // Subscribed once per run: the manager, and with it its source, is new
  // for every run.
  if (forwarder_) return;
  forwarder_ = std::make_unique<DisplayForwarder>(display);
  manager_.progress.Subscribe(forwarder_.get());
}

Model::RateMeterPair& GetDisplayRates() {
  static auto* rates = new Model::RateMeterPair();  // never destroyed: read until exit
  return *rates;
}

// The server's pace outlives every run's workers: after a restart the
// files the prefetcher marked earlier go up without a check, at the pace the
// server last asked for.
Model::ServerPace& GetServerPace() {
  static auto* pace = new Model::ServerPace();  // never destroyed: read by workers until exit
  return *pace;
}

Model::BackupStatistics2& GetBackupStatistics() {
  static auto* statistics = new Model::BackupStatistics2(Model::GetBackupQueueManager(), GetConfiguration(),
                                                         GetSelectionRules(), GetDisplayRates());  // read until exit
  return *statistics;
}

std::unique_ptr<DispatcherPart> UploadDispatchers::MakeDefault() {
  static Model::NoSenderReports noReports;  // each dispatcher puts its own in
  Configuration& configuration = GetConfiguration();
  Model::FileSender::Environment sender{configuration,
                                        GetStartupOptions(),
                                        Platform::FileSystem::Default(),
                                        DiagnosticLog::Instance(),
                                        EngineNotificationCenter::Instance(),
                                        noReports,
                                        [](const std::wstring& key) { return GetText(key); },
                                        [](const std::wstring& source, const std::wstring& destination) {
                                          return ShadowCopyFile(source, destination);
                                        },
                                        CopyFolderPath(),
                                        nullptr,
                                        &GetServerPace()};
  return std::make_unique<UploadDispatchers>(Model::FileDispatcherBase::Environment{
      sender, Model::GetBackupQueueManager(), ResultsNotificationHub::Instance(),
      [&configuration](Network::MacWebClient& client) { return Model::CheckConnectivity(client, configuration); },
      &GetDisplayRates(), std::cout}, GetEngineSettings().UploadWorkers());
}

}  // namespace KeptoraNative
