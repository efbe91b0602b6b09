#include "upload/FileDispatcherManager.h"

namespace KeptoraNative::Model {

namespace {

FileDispatcherBase::Environment WithProgress(FileDispatcherBase::Environment environment,
                                             Ostrel::EventSource<ProgressTextObserver>& progress) {
  environment.progress = &progress;
  return environment;
}

}  // namespace

FileDispatcherManager::FileDispatcherManager(FileDispatcherBase::Environment environment)
    : dispatcher_(std::make_unique<FileDispatcher>(WithProgress(environment, progress), wakeEvent_)),
      prefetcher_(std::make_unique<FileDispatcherPrefetcher>(WithProgress(environment, progress), wakeEvent_)) {}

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
