#include "network/DownloadURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "config/CertificateTrust.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Network {

namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void RaiseTransferError(int curlCode) {
  const wchar_t* detail = nullptr;
  // A host that cannot be found or reached is the network or the server
  // being down, which callers wait out and retry; only a failed TLS
  // handshake or certificate check calls for the certificate warning.
  bool trust = true;
  switch (curlCode) {
    case 6:
      detail = L"[Can't resolve host]";
      trust = false;
      break;
    case 7:
      detail = L"[Error establishing connection]";
      trust = false;
      break;
    case 35:
      detail = L"[Problem with server certificate/validation]";
      break;
    case 51:
      detail = L"[Problem with verification of server certificate]";
      break;
    case 53:
    case 54:
      detail = L"[SSL engine not found (installation problem)]";
      break;
    case 58:
      detail = L"[Problem with local client SSL certificate]";
      break;
    case 59:
      detail = L"[Problem with SSL cipher requested]";
      break;
    case 60:
      detail = L"[Server SSL certificate can't be authenticated by known CA authorities]";
      break;
    case 66:
      detail = L"[Failed initializing SSL engine]";
      break;
    case 77:
      detail = L"[Bad client SSL CA certificate file]";
      break;
    case 80:
      detail = L"[Failed SSL engine shutdown]";
      break;
    default:
      break;
  }
  std::wstring message = L"Http error (" + std::to_wstring(curlCode) + L") ";
  if (detail != nullptr) message += detail;
  throw Ostrel::WebException(message, detail != nullptr && trust ? Ostrel::TrustFailure : Ostrel::Undefined);
}

size_t LibcurlDownloadUrlPost::OnData(char* data, size_t size, size_t count, void* self) {
  size_t bytes = size * count;
  if (bytes == 0) return 0;
  auto* transfer = static_cast<LibcurlDownloadUrlPost*>(self);
  if (bytes > kMaxResponseBytes - transfer->response_.size()) {
    transfer->responseTooLarge_ = true;
    return 0;  // libcurl ends the transfer
  }
  transfer->response_.insert(transfer->response_.end(), data, data + bytes);
  return bytes;
}

int LibcurlDownloadUrlPost::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
  auto* transfer = static_cast<LibcurlDownloadUrlPost*>(self);
  if (transfer->cancelled_) return 1;
  return SteadyMilliseconds() - transfer->startTicks_ > transfer->timeoutMs_ ? 1 : 0;
}

size_t LibcurlDownloadUrlPost::OnRead(char* into, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<LibcurlDownloadUrlPost*>(self);
  if (transfer->cancelled_) return CURL_READFUNC_ABORT;
  BodySource& source = *transfer->source_;
  const int64_t left = source.size() - transfer->sourceGiven_;
  if (left <= 0) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
  size_t got = 0;
  // Nothing may be thrown through libcurl: the failure waits until it has
  // returned, and the abort keeps the rest of the body from going out.
  try {
    got = source.Read(into, want);
    // An end before the announced size would leave the server waiting for
    // the rest, or take a short body for the whole.
    if (got == 0) {
      throw Ostrel::KeptoraFileAccessWhileReadingException(
          L"The request body ended after " + std::to_wstring(transfer->sourceGiven_) + L" of " +
          std::to_wstring(source.size()) + L" bytes");
    }
  } catch (...) {
    transfer->sourceFailure_ = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  // A cancel from what the source reports to comes on this thread, while
  // the read was under way.
  if (transfer->cancelled_) return CURL_READFUNC_ABORT;
  transfer->sourceGiven_ += static_cast<int64_t>(got);
  return got;
}

int LibcurlDownloadUrlPost::OnSeek(void* self, int64_t offset, int origin) {
  // libcurl rewinds a body it has begun to send on a kept connection that
  // turns out to be closed, to send it again on a new one; nothing else
  // seeks.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  auto* transfer = static_cast<LibcurlDownloadUrlPost*>(self);
  try {
    if (!transfer->source_->Rewind()) return CURL_SEEKFUNC_CANTSEEK;
  } catch (...) {
    transfer->sourceFailure_ = std::current_exception();
    return CURL_SEEKFUNC_FAIL;
  }
  transfer->sourceGiven_ = 0;
  return CURL_SEEKFUNC_OK;
}

void LibcurlDownloadUrlPost::Perform(const std::wstring& url) {
  {
    std::lock_guard<std::mutex> hold(runLock_);
    running_ = true;
    done_ = false;
    performer_ = std::this_thread::get_id();
  }
  // However Perform ends: done, and a Cancel waiting for the end released.
  struct EndOnExit {
    LibcurlDownloadUrlPost& transfer;
    ~EndOnExit() {
      {
        std::lock_guard<std::mutex> hold(transfer.runLock_);
        transfer.running_ = false;
        transfer.done_ = true;
      }
      transfer.ended_.notify_all();
    }
  } end{*this};
  // Read only once the transfer counts as running: a Cancel that took the
  // lock first is seen here; a later one waits for the end, and the
  // progress callback sees its flag.
  if (cancelled_) return;
  ConnectionTokenHolder* holder = holder_ != nullptr ? holder_ : &ownHolder_;
  if (!*holder) *holder = std::make_shared<PersistentConnectionTokenCurl>();
  auto* token = dynamic_cast<PersistentConnectionTokenCurl*>(holder->get());
  CURL* curl = token != nullptr ? token->Handle() : nullptr;
  if (curl == nullptr) RaiseTransferError(CURLE_FAILED_INIT);

  url_ = Ostrel::Text::WideToUtf8(url);
  sourceGiven_ = 0;
  sourceFailure_ = nullptr;
  if (source_ == nullptr && body_.empty()) {
    std::string text = Ostrel::Text::WideToUtf8(bodyText_);
    body_.assign(text.begin(), text.end());
    body_.push_back(0);
  }

  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // An empty setting means the library's own bundle, as "default" does.
  const std::string trust = Ostrel::Text::WideToUtf8(GetCertificateTrustLocation());
  if (!trust.empty() && trust != "default") curl_easy_setopt(curl, CURLOPT_CAINFO, trust.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &LibcurlDownloadUrlPost::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &LibcurlDownloadUrlPost::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  struct curl_slist* headers = nullptr;
  if (post_) {
    const std::string header = "Content-Type: " + Ostrel::Text::WideToUtf8(contentType_);
    headers = curl_slist_append(headers, header.c_str());
    // No "Expect: 100-continue" (libcurl adds it above 1 MiB): the body is
    // always sent, and waiting for the server's go-ahead costs a round trip
    // on every segment.
    headers = curl_slist_append(headers, "Expect:");
    if (source_ != nullptr) {
      // The size set up front keeps the request as a body in memory makes
      // it: a Content-Length, no chunked encoding.
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &LibcurlDownloadUrlPost::OnRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, this);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &LibcurlDownloadUrlPost::OnSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source_->size()));
    } else {
      // The body is not touched while the transfer runs, so it is sent from
      // where it is rather than from a copy.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  startTicks_ = SteadyMilliseconds();
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_reset(curl);
  // The source's failure is why libcurl stopped, whatever code it gave.
  if (sourceFailure_) std::rethrow_exception(std::exchange(sourceFailure_, nullptr));
  if (std::exchange(responseTooLarge_, false)) {
    response_.clear();
    throw Ostrel::WebException(L"The answer is larger than " + std::to_wstring(kMaxResponseBytes) + L" bytes",
                               Ostrel::StreamError);
  }
  if (code != CURLE_OK) RaiseTransferError(static_cast<int>(code));
}

void LibcurlDownloadUrlPost::Cancel() {
  cancelled_ = true;
  std::unique_lock<std::mutex> hold(runLock_);
  if (running_ && performer_ == std::this_thread::get_id()) return;
  ended_.wait(hold, [this] { return !running_; });
}

}  // namespace KeptoraNative::Network
