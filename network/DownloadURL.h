#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DateTime.h"
#include "network/PersistentConnectionToken.h"

namespace KeptoraNative::Network {

// A request body that is read while it is sent, so that it never has to be
// in memory whole. Its size is known before the first byte goes out: the
// request announces it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual int64_t size() const = 0;
  // Copies up to `max` of the next bytes to `into` and says how many; 0
  // only once all size() bytes were given. A failure to produce them is
  // raised as an exception, which the post raises in its place.
  virtual size_t Read(void* into, size_t max) = 0;
  // Starts again from the first byte, for a body that has to be sent again
  // on a fresh connection; false when that cannot be done.
  virtual bool Rewind() = 0;
};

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
  // Takes the body from `source` (owned by the caller, to outlive Perform)
  // in place of the bytes or the text; null goes back to them.
  void SetBodySource(BodySource* source) { source_ = source; }

 protected:
  BodySource* source_ = nullptr;
  std::vector<uint8_t> body_;
  std::wstring bodyText_;
  std::wstring contentType_ = L"application/x-www-form-urlencoded";
};

class LibcurlDownloadUrlPost final : public DownloadURLPostBase {
 public:
  // The most of an answer kept: the servers' answers are a few lines, and a
  // larger one ends the transfer (StreamError) rather than the memory.
  static constexpr size_t kMaxResponseBytes = 8 * 1024 * 1024;

  LibcurlDownloadUrlPost() = default;
  LibcurlDownloadUrlPost(const LibcurlDownloadUrlPost&) = delete;
  LibcurlDownloadUrlPost& operator=(const LibcurlDownloadUrlPost&) = delete;

  std::vector<uint8_t> GetResponseBytes() const override { return response_; }
  // A body source that fails raises its own exception from here; one that
  // ends before its size raises Ostrel::KeptoraFileAccessWhileReadingException.
  // Either way the body is cut short, so the server never takes it for whole.
  void Perform(const std::wstring& url) override;
  void SetConnectionToken(ConnectionTokenHolder* holder) override { holder_ = holder; }
  void SetTimeoutMs(int32_t milliseconds) override { timeoutMs_ = milliseconds; }
  // Marks the object cancelled for good, whenever it comes: a Perform not
  // yet begun returns at once without traffic, a running one is stopped at
  // its next progress report (connecting, sending the body or waiting for
  // the answer) or its next read of a body source. Returns only once no
  // transfer is running, except when called from within the transfer (a
  // body source or what it reports to), which cannot wait for itself: the
  // transfer then stops as soon as control is back with it.
  void Cancel() override;

  // false: a plain GET without body or header.
  void SetPost(bool post) { post_ = post; }
  bool IsDone() const { return done_; }
  bool cancelled() const { return cancelled_; }

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);
  static size_t OnRead(char* into, size_t size, size_t count, void* self);
  static int OnSeek(void* self, int64_t offset, int origin);

  std::string url_;
  int32_t timeoutMs_ = 120000;
  std::vector<uint8_t> response_;
  bool responseTooLarge_ = false;
  bool post_ = true;
  // What the body source has given of its size in this sending of it, and
  // its failure, kept to be raised once libcurl has returned.
  int64_t sourceGiven_ = 0;
  std::exception_ptr sourceFailure_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> startTicks_{0};
  // Cancel runs on another thread and touches only the flags above and
  // these; everything else belongs to the thread that performs.
  std::mutex runLock_;
  std::condition_variable ended_;
  bool running_ = false;
  std::thread::id performer_;
  ConnectionTokenHolder* holder_ = nullptr;
  ConnectionTokenHolder ownHolder_;
};

// Turns a libcurl result code into the engine's transport failure.
[[noreturn]] void RaiseTransferError(int curlCode);

}  // namespace KeptoraNative::Network
