#pragma once

#include <cstdint>
#include <string>

#include "foundation/EventSource.h"
#include "foundation/ResultTypes.h"
#include "foundation/SignalEventNotification.h"

namespace KeptoraNative {

// The results events: what happened to files and to the backup as a whole.
// One process-wide instance (Instance()); tests may build their own.
class ResultsNotificationHub {
 public:
  using FileResultObserver = Ostrel::SignalEventNotification1<Model::EventLog>;
  // path, result code, severity
  using FileEventObserver =
      Ostrel::SignalEventNotification3<std::wstring, Model::ResultCode, Model::ErrorLevel>;
  using MessageObserver = Ostrel::SignalEventNotification1<std::wstring>;
  // path, text
  using FileMessageObserver = Ostrel::SignalEventNotification2<std::wstring, std::wstring>;
  // path, bytes done, bytes total
  using UploadProgressObserver = Ostrel::SignalEventNotification3<std::wstring, int64_t, int64_t>;

  static ResultsNotificationHub& Instance();

  Ostrel::EventSource<FileResultObserver> fileResult;
  Ostrel::EventSource<FileEventObserver> fileEvent;
  Ostrel::EventSource<MessageObserver> message;
  Ostrel::EventSource<FileMessageObserver> fileMessage;
  Ostrel::EventSource<UploadProgressObserver> uploadProgress;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> backupComplete;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> backupSuspended;
  Ostrel::EventSource<Ostrel::SignalEventNotification0> networkDown;
};

}  // namespace KeptoraNative
