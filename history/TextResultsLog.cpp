/*
 * Turns results events into lines of text, holding back the line of a file's start until the next
 * event arrives. OnFileResult only stores the record and its tag; each handler calls FlushPending
 * first, so a waiting start is written before what follows it. The lock covers just the waiting
 * pair and is not held while the writer runs.
 */
#include "history/TextResultsLog.h"

#include "foundation/TextRepository.h"
#include "upload/ResultCodeText.h"

namespace KeptoraNative::Utility {

TextResultsLog::TextResultsLog(ResultsNotificationHub& hub, const std::wstring& path, bool loggingEnabled,
                               Platform::FileSystem& fileSystem)
    : writer_(silent_, fileSystem) {
  writer_.Configure(false, loggingEnabled);
  writer_.SetFile(path, L"Backup result log", true);
  // Subscribed last, once the writer is set up, since events may arrive on other threads from here
  // on.
  SubscribeTo(hub);
}

void TextResultsLog::FlushPending() {
  std::shared_ptr<const Model::EventLog> record;
  std::shared_ptr<const std::wstring> tag;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Taking the record out under the lock lets just one thread write it; a second flush finds
    // none and returns.
    record = std::move(pendingRecord_);
    pendingRecord_.reset();
    tag = pendingTag_;
  }
  if (!record) return;
  writer_.Write(record->filePath + L": " + record->actionText + L" " + (tag ? *tag : std::wstring()));
  std::lock_guard<std::mutex> hold(lock_);
  pendingTag_ = std::make_shared<const std::wstring>();
}

void TextResultsLog::OnFileResult(const Model::EventLog& record) {
  FlushPending();
  auto tag = std::make_shared<const std::wstring>(L"[" + Model::ResultCodeText(record.resultCode, record.severity) + L"]");
  auto copy = std::make_shared<const Model::EventLog>(record);
  std::lock_guard<std::mutex> hold(lock_);
  pendingTag_ = std::move(tag);
  pendingRecord_ = std::move(copy);
}

void TextResultsLog::OnFileEvent(const std::wstring& path, int32_t resultCode, int32_t severity) {
  // The waiting start line goes first, whichever file it is of, so that an
  // outcome is never written on another file's line.
  FlushPending();
  writer_.Write(path + L": ->[" + Model::ResultCodeText(resultCode, severity) + L"]");
}

void TextResultsLog::OnMessage(const std::wstring& text) {
  FlushPending();
  writer_.Write(text);
}

void TextResultsLog::OnFileMessage(const std::wstring& path, const std::wstring& text) {
  FlushPending();
  writer_.Write(text + L": " + path);
}

void TextResultsLog::OnBackupDone() {
  FlushPending();
  writer_.Write(GetText(L"BackupComplete"));
}

}  // namespace KeptoraNative::Utility
