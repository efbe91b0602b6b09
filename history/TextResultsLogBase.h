#pragma once

#include <string>

#include "foundation/ResultsNotificationHub.h"

namespace KeptoraNative::Utility {

// What the results logs have in common: each observes the five results
// events of a hub and decides what to make of them. Operations run on the
// threads that publish (dispatchers, the main loop, the command socket).
class TextResultsLogBase : public ResultsNotificationHub::FileResultObserver,
                           public ResultsNotificationHub::FileEventObserver,
                           public ResultsNotificationHub::MessageObserver,
                           public ResultsNotificationHub::FileMessageObserver,
                           public Ostrel::SignalEventNotification0 {
 public:
  ~TextResultsLogBase() override = default;

  // The dispatcher has started work on a file.
  virtual void OnFileResult(const Model::EventLog& record) = 0;
  // A file's outcome, or another event of a file.
  virtual void OnFileEvent(const std::wstring& path, int32_t resultCode, int32_t severity) = 0;
  virtual void OnMessage(const std::wstring& text) = 0;
  virtual void OnFileMessage(const std::wstring& path, const std::wstring& text) = 0;
  virtual void OnBackupDone() = 0;

 protected:
  // Subscribes to the hub's file result, file event, message, file message
  // and backup complete events; the hub must not fire into a log that has
  // gone, so the log outlives the hub's deliveries.
  void SubscribeTo(ResultsNotificationHub& hub);

  // The events, each forwarded to its operation.
  void Notify(const Model::EventLog& record) final { OnFileResult(record); }
  void Notify(const std::wstring& path, const Model::ResultCode& code, const Model::ErrorLevel& level) final {
    OnFileEvent(path, code, level);
  }
  void Notify(const std::wstring& text) final { OnMessage(text); }
  void Notify(const std::wstring& path, const std::wstring& text) final { OnFileMessage(path, text); }
  void Notify() final { OnBackupDone(); }
};

}  // namespace KeptoraNative::Utility
