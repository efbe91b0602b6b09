#include "upload/FileDispatcherManager.h"

namespace KeptoraNative::Model {

namespace {

// Both workers report to the manager's progress and keep one pace.
FileDispatcherBase::Environment Shared(FileDispatcherBase::Environment environment,
                                       Ostrel::EventSource<ProgressTextObserver>& progress, ServerPace& pace) {
  environment.progress = &progress;
  if (environment.sender.pace == nullptr) environment.sender.pace = &pace;
  return environment;
}

}  // namespace

FileDispatcherManager::FileDispatcherManager(FileDispatcherBase::Environment environment)
    : dispatcher_(std::make_unique<FileDispatcher>(Shared(environment, progress, pace_), wakeEvent_)),
      prefetcher_(std::make_unique<FileDispatcherPrefetcher>(Shared(environment, progress, pace_), wakeEvent_)) {}

FileDispatcherManager::~FileDispatcherManager() { Stop(); }

void FileDispatcherManager::Start() {
  dispatcher_->Start();
  prefetcher_->Start();
}

void FileDispatcherManager::Stop() {
  dispatcher_->Stop();
  prefetcher_->Stop();
}

bool FileDispatcherManager::DropFile(const std::wstring& path) { return dispatcher_->DropFile(path); }

void FileDispatcherManager::DropFileOutsideFolder(const std::wstring& folder) {
  dispatcher_->DropFileOutsideFolder(folder);
}

}  // namespace KeptoraNative::Model
