#include "network/WebserviceRequestPoster.h"

#include <algorithm>
#include <chrono>

#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace Network {

namespace {

std::mutex g_domainLock;
std::wstring& Domain() {
  static auto* domain = new std::wstring();
  return *domain;
}

std::wstring HostPrefix(const Configuration& configuration) { return configuration.serverPrefix + DomainSubstring(); }

}  // namespace

std::wstring DomainSubstring() {
  std::lock_guard<std::mutex> hold(g_domainLock);
  return Domain();
}

void SetDomainSubstring(const std::wstring& substring) {
  std::lock_guard<std::mutex> hold(g_domainLock);
  Domain() = substring;
}

std::wstring WebServiceUrl(const Configuration& c) {
  return L"https://" + HostPrefix(c) + c.wsSubdomain + L"." + c.baseServerDomain;
}

std::wstring SecureApplicationUrl(const Configuration& c) {
  return L"https://" + HostPrefix(c) + c.appsSubdomain + L"." + c.baseServerDomain;
}

std::wstring PlainApplicationUrl(const Configuration& c) {
  return L"http://" + HostPrefix(c) + c.appsSubdomain + L"." + c.baseServerDomain;
}

std::wstring LoginUrl(const Configuration& c) { return SecureApplicationUrl(c) + L"/l/l.php"; }

}  // namespace Network

namespace Model {

std::atomic<int32_t> WebserviceRequestPoster::chunkSize{1024};

WebserviceRequestPoster::WebserviceRequestPoster(const Configuration& configuration,
                                                 Network::ConnectionTokenHolder* holder, std::ostream& console)
    : configuration_(configuration),
      holder_(holder),
      console_(console),
      target_(Network::WebServiceUrl(configuration)) {}

void WebserviceRequestPoster::SetProgressContext(int64_t totalSize, int64_t segmentOffset, int64_t segmentLength) {
  totalSize_ = totalSize;
  segmentOffset_ = segmentOffset;
  segmentLength_ = segmentLength;
}

float WebserviceRequestPoster::MapFraction(double fraction) const {
  if (fraction < 0) return static_cast<float>(fraction);
  if (totalSize_ <= 0) return 0.0f;
  return static_cast<float>((fraction * static_cast<double>(segmentLength_) + static_cast<double>(segmentOffset_)) /
                            static_cast<double>(totalSize_));
}

std::wstring WebserviceRequestPoster::PostForm(const Network::RequestForm& form, bool reportProgress) {
  if (form.IsFrozen()) return PostBytes(form.FrozenBody(), reportProgress);  // no copy of a segment
  return PostBytes(form.Body(), reportProgress);
}

std::wstring WebserviceRequestPoster::PostBytes(const std::vector<uint8_t>& body, bool reportProgress) {
  if (cancelled_) return std::wstring();
  if (configuration_.dumpRequestsFlag) {
    // The password never reaches the console.
    std::string bytes(body.begin(), body.end());
    console_ << "*********** Request dump *********\n"
             << Ostrel::Text::WideToUtf8(Network::MaskSecrets(Ostrel::Text::Utf8ToWide(bytes)))
             << "\n*********** End dump *********\n"
             << std::flush;
  }
  auto request = std::make_shared<Network::MacWebRequest>(target_);
  {
    std::lock_guard<std::mutex> hold(requestLock_);
    // A Cancel that came after the check above may find no request to
    // abort; it sets the flag before it takes this lock, so either the flag
    // is seen here or the request is found there.
    if (cancelled_) return std::wstring();
    request_ = request;
  }
  request->SetMethod(L"POST");
  request->SetUserAgent(L"Keptora");
  request->SetContentLength(static_cast<int64_t>(body.size()));
  request->SetConnectionToken(holder_);
  request->SetContentType(binary_ ? L"application/octet-stream" : L"application/x-www-form-urlencoded");
  request->SetKeepAlive(true);
  request->SetBuffering(true);
  request->SetTimeoutMs(configuration_.HttpTimeoutMs);
  request->SetChunked(true);

  const auto started = std::chrono::steady_clock::now();
  const size_t chunk = static_cast<size_t>(std::max(1024, chunkSize.load() / 1024 * 1024));
  size_t written = 0;
  while (written < body.size()) {
    // Aborting the request has already stopped the transfer to come; this
    // only spares the rest of the copy and its progress reports.
    if (cancelled_) return std::wstring();
    size_t piece = std::min(chunk, body.size() - written);
    request->Write(body.data() + written, static_cast<int64_t>(piece));
    written += piece;
    if (reportProgress) {
      progress.Fire(currentPath_, MapFraction(static_cast<double>(written) / static_cast<double>(body.size())),
                    static_cast<int32_t>(piece));
    }
  }
  if (reportProgress) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    int64_t next = elapsed > 0 ? 1000 * static_cast<int64_t>(body.size()) / elapsed : 102400;
    chunkSize = static_cast<int32_t>(std::clamp<int64_t>(next, 1024, 102400));
    // The body is done, the file only as far as this segment reaches.
    progress.Fire(currentPath_, MapFraction(1.0), int32_t{-1});
  }
  std::wstring answer = request->GetResponse();
  if (configuration_.dumpResponsesFlag) {
    console_ << "-----------------\n" << Ostrel::Text::WideToUtf8(Network::MaskSecrets(answer)) << "-----------------\n"
             << std::flush;
  }
  return answer;
}

void WebserviceRequestPoster::Cancel() {
  cancelled_ = true;
  std::shared_ptr<Network::MacWebRequest> request;
  {
    std::lock_guard<std::mutex> hold(requestLock_);
    request = request_;
  }
  if (request) request->Abort();
}

}  // namespace Model

}  // namespace KeptoraNative
