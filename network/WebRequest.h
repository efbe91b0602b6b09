#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/DownloadURL.h"

namespace Ostrel::Network {

// A request to a web address: a body written in pieces, then one POST.
class WebRequest {
 public:
  virtual ~WebRequest() = default;
  virtual void SetMethod(const std::wstring& method) = 0;
  virtual void SetUserAgent(const std::wstring& agent) = 0;
  virtual void SetContentLength(int64_t length) = 0;
  virtual void SetContentType(const std::wstring& type) = 0;
  virtual void SetKeepAlive(bool on) = 0;
  virtual void SetBuffering(bool on) = 0;
  virtual void SetTimeoutMs(int32_t milliseconds) = 0;
  virtual void SetChunked(bool on) = 0;
  virtual void Write(const void* bytes, int64_t length) = 0;
  virtual void Flush() = 0;
  virtual void Abort() = 0;
  virtual void SetConnectionToken(KeptoraNative::Network::ConnectionTokenHolder* holder) = 0;
  // Performs the request; the answer as text ("" for an empty answer or
  // when nothing was written). Transport failures raise WebException.
  virtual std::wstring GetResponse() = 0;
};

// Fetches a page.
class WebClient {
 public:
  virtual ~WebClient() = default;
  virtual void Abort() = 0;
  virtual void Download(const std::wstring& url) = 0;
};

}  // namespace Ostrel::Network

namespace KeptoraNative::Network {

// POSTs over libcurl; method, user agent and the switches are accepted and
// ignored (always a POST, no User-Agent header).
class MacWebRequest final : public Ostrel::Network::WebRequest {
 public:
  explicit MacWebRequest(std::wstring url) : url_(std::move(url)) {}

  void SetMethod(const std::wstring&) override {}
  void SetUserAgent(const std::wstring&) override {}
  void SetContentLength(int64_t length) override;
  void SetContentType(const std::wstring& type) override { contentType_ = type; }
  void SetKeepAlive(bool) override {}
  void SetBuffering(bool) override {}
  void SetTimeoutMs(int32_t milliseconds) override { transfer_.SetTimeoutMs(milliseconds); }
  void SetChunked(bool) override {}
  void Write(const void* bytes, int64_t length) override;
  void Flush() override {}
  void Abort() override { transfer_.Cancel(); }
  void SetConnectionToken(ConnectionTokenHolder* holder) override { holder_ = holder; }
  // The body is read from `source` (owned by the caller, to outlive
  // GetResponse) while it is sent; what was written is then not sent.
  void SetBodySource(BodySource* source) { source_ = source; }
  std::wstring GetResponse() override;

 private:
  BodySource* source_ = nullptr;
  std::wstring url_;
  std::vector<uint8_t> body_;
  size_t announced_ = 0;
  size_t position_ = 0;
  std::wstring contentType_ = L"application/x-www-form-urlencoded";
  ConnectionTokenHolder* holder_ = nullptr;
  LibcurlDownloadUrlPost transfer_;
};

// A GET with a 10-second limit whose body is discarded; any transport
// failure raises OstrelException("Error downloading").
class MacWebClient final : public Ostrel::Network::WebClient {
 public:
  // Ends a download in flight from another thread (or keeps one from
  // starting); the download then fails.
  void Abort() override { transfer_.Cancel(); }
  void Download(const std::wstring& url) override;

 private:
  LibcurlDownloadUrlPost transfer_;
};

}  // namespace KeptoraNative::Network
