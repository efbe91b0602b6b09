#include "upload/FileDispatcherManager.h"

#include <algorithm>

namespace KeptoraNative::Model {

namespace {

// Every worker keeps one pace; those that show progress report it to the
// manager's, and workers side by side keep to files no other one has.
FileDispatcherBase::Environment Shared(FileDispatcherBase::Environment environment,
                                       Ostrel::EventSource<ProgressTextObserver>* progress, ServerPace& pace,
                                       InFlightFiles* inFlight) {
  environment.progress = progress;
  if (environment.sender.pace == nullptr) environment.sender.pace = &pace;
  environment.inFlight = inFlight;
  return environment;
}

}  // namespace

FileDispatcherManager::FileDispatcherManager(FileDispatcherBase::Environment environment, int32_t workers) {
  // One dispatcher and its prefetcher need not stay apart: the prefetcher
  // only asks ahead of the dispatcher, as it always has.
  InFlightFiles* const inFlight = workers > 1 ? &inFlight_ : nullptr;
  for (int32_t index = 0; index < std::max(workers, 1); ++index) {
    dispatchers_.push_back(std::make_unique<FileDispatcher>(
        Shared(environment, index == 0 ? &progress : nullptr, pace_, inFlight), wakeEvent_));
  }
  prefetcher_ = std::make_unique<FileDispatcherPrefetcher>(Shared(environment, &progress, pace_, inFlight), wakeEvent_);
}

FileDispatcherManager::~FileDispatcherManager() { Stop(); }

void FileDispatcherManager::Start() {
  for (auto& dispatcher : dispatchers_) dispatcher->Start();
  prefetcher_->Start();
}

void FileDispatcherManager::Stop() {
  for (auto& dispatcher : dispatchers_) dispatcher->RequestStop();
  prefetcher_->RequestStop();
  for (auto& dispatcher : dispatchers_) dispatcher->Stop();
  prefetcher_->Stop();
}

bool FileDispatcherManager::DropFile(const std::wstring& path) {
  bool dropped = false;
  for (auto& dispatcher : dispatchers_) dropped = dispatcher->DropFile(path) || dropped;
  return dropped;
}

void FileDispatcherManager::DropFileOutsideFolder(const std::wstring& folder) {
  for (auto& dispatcher : dispatchers_) dispatcher->DropFileOutsideFolder(folder);
}

}  // namespace KeptoraNative::Model
