#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/DateTime.h"
#include "network/PersistentConnectionToken.h"

namespace KeptoraNative::Network {

// One HTTP transfer at a time: a POST of a body (or a plain GET), answered
// by the response bytes. Transport failures raise Ostrel::WebException;
// HTTP status codes are not looked at. Cancel() is the only operation for
// other threads.
class DownloadURLBase {
 public:
  virtual ~DownloadURLBase() = default;
  virtual std::vector<uint8_t> GetResponseBytes() const = 0;
  virtual void Perform(const std::wstring& url) = 0;
  virtual void SetConnectionToken(ConnectionTokenHolder* holder) = 0;
  virtual void SetTimeoutMs(int32_t milliseconds) = 0;
  virtual void Cancel() = 0;
};

class DownloadURLPostBase : public DownloadURLBase {
 public:
  void SetBodyBytes(std::vector<uint8_t> bytes) { body_ = std::move(bytes); }
  // Used when no body bytes are set: sent as UTF-8 with its terminating zero.
  void SetBodyText(std::wstring text) { bodyText_ = std::move(text); }
  void SetContentType(std::wstring type) { contentType_ = std::move(type); }

 protected:
  std::vector<uint8_t> body_;
  std::wstring bodyText_;
  std::wstring contentType_ = L"application/x-www-form-urlencoded";
};

class LibcurlDownloadUrlPost final : public DownloadURLPostBase {
 public:
  LibcurlDownloadUrlPost() = default;
  LibcurlDownloadUrlPost(const LibcurlDownloadUrlPost&) = delete;
  LibcurlDownloadUrlPost& operator=(const LibcurlDownloadUrlPost&) = delete;

  std::vector<uint8_t> GetResponseBytes() const override { return response_; }
  void Perform(const std::wstring& url) override;
  void SetConnectionToken(ConnectionTokenHolder* holder) override { holder_ = holder; }
  void SetTimeoutMs(int32_t milliseconds) override { timeoutMs_ = milliseconds; }
  // Marks the object cancelled for good, whenever it comes: a Perform not
  // yet begun returns at once without traffic, a running one is stopped at
  // its next progress report (connecting, sending the body or waiting for
  // the answer). Returns only once no transfer is running.
  void Cancel() override;

  // false: a plain GET without body or header.
  void SetPost(bool post) { post_ = post; }
  bool IsDone() const { return done_; }

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);

  std::string url_;
  int32_t timeoutMs_ = 120000;
  std::vector<uint8_t> response_;
  bool post_ = true;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> startTicks_{0};
  // Cancel runs on another thread and touches only the flags above and
  // these; everything else belongs to the thread that performs.
  std::mutex runLock_;
  std::condition_variable ended_;
  bool running_ = false;
  ConnectionTokenHolder* holder_ = nullptr;
  ConnectionTokenHolder ownHolder_;
};

// Turns a libcurl result code into the engine's transport failure.
[[noreturn]] void RaiseTransferError(int curlCode);

}  // namespace KeptoraNative::Network
