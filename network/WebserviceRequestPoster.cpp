/*
 * Builds the servers' addresses and posts bodies to them, with progress reports and cancelling
 * from another thread. A post checks the cancel flag, dumps the body if the settings ask for it,
 * registers its request through Track, then sends it and returns the answer through Answered.
 * PostBytes copies a finished body into the request piece by piece, while PostStream hands over a
 * source that is read during the transfer. The domain substring and the chunk size are shared by
 * the whole process; the other state belongs to one poster.
 */
#include "network/WebserviceRequestPoster.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace Network {

namespace {

std::mutex g_domainLock;
// Callers hold g_domainLock while they use the reference. The string is never destroyed, so it
// stays usable while static objects are torn down at exit.
std::wstring& Domain() {
  static auto* domain = new std::wstring();
  return *domain;
}

std::wstring HostPrefix(const Configuration& configuration) { return configuration.serverPrefix + DomainSubstring(); }

}  // namespace

// Returns a copy made under the lock; a reference would let callers read the text while
// SetDomainSubstring changes it.
std::wstring DomainSubstring() {
  std::lock_guard<std::mutex> hold(g_domainLock);
  return Domain();
}

void SetDomainSubstring(const std::wstring& substring) {
  std::lock_guard<std::mutex> hold(g_domainLock);
  Domain() = substring;
}

// Prefix, substring and subdomain are joined without separators: "a", "b" and "ws" with the base
// domain "d" give the host "abws.d".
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

// Keeps references to the configuration and the console, so both must outlive the poster. The
// target is worked out here once: a domain substring set later does not change it, but SetTarget
// does.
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

// Turns a fraction of this body into one of the whole file. With a total of 1000, an offset of 200
// and a length of 300, 0.5 gives (150 + 200) / 1000 = 0.35 and 1.0 gives 0.5. Negative values pass
// through unchanged, and a total of zero or less gives 0 instead of a division by zero.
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

void WebserviceRequestPoster::Dump(std::string_view body) {
  if (!configuration_.dumpRequestsFlag) return;
  // The password never reaches the console.
  console_ << "*********** Request dump *********\n"
           << Ostrel::Text::WideToUtf8(Network::MaskSecrets(Ostrel::Text::Utf8ToWide(body)))
           << "\n*********** End dump *********\n"
           << std::flush;
}

std::wstring WebserviceRequestPoster::Answered(std::wstring answer) {
  if (configuration_.dumpResponsesFlag) {
    console_ << "-----------------\n" << Ostrel::Text::WideToUtf8(Network::MaskSecrets(answer)) << "-----------------\n"
             << std::flush;
  }
  return answer;
}

bool WebserviceRequestPoster::Track(const std::shared_ptr<Network::MacWebRequest>& request) {
  std::lock_guard<std::mutex> hold(requestLock_);
  // A Cancel that came after the caller's check may find no request to
  // abort; it sets the flag before it takes this lock, so either the flag
  // is seen here or the request is found there.
  if (cancelled_) return false;
  // The request stays registered after its post ends, until the next Track replaces it.
  request_ = request;
  request->SetMethod(L"POST");
  request->SetUserAgent(L"Keptora");
  request->SetConnectionToken(holder_);
  request->SetContentType(binary_ ? L"application/octet-stream" : L"application/x-www-form-urlencoded");
  request->SetKeepAlive(true);
  request->SetBuffering(true);
  request->SetTimeoutMs(configuration_.HttpTimeoutMs);
  request->SetChunked(true);
  return true;
}

void WebserviceRequestPoster::AdaptChunkSize(int64_t bytes, std::chrono::steady_clock::time_point started) {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Bytes per second: 50000 bytes in 2000 ms give 25000. A time that rounds to 0 ms cannot be
  // divided by and counts as the fastest pace.
  int64_t next = elapsed > 0 ? 1000 * bytes / elapsed : 102400;
  chunkSize = static_cast<int32_t>(std::clamp<int64_t>(next, 1024, 102400));
}

std::wstring WebserviceRequestPoster::PostBytes(const std::vector<uint8_t>& body, bool reportProgress) {
  if (cancelled_) return std::wstring();
  // A view: the body is copied only when it is dumped.
  Dump(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  auto request = std::make_shared<Network::MacWebRequest>(target_);
  if (!Track(request)) return std::wstring();
  request->SetContentLength(static_cast<int64_t>(body.size()));

  const auto started = std::chrono::steady_clock::now();
  // Rounded down to whole kilobytes: 25000 becomes 24576, so a body of 60000 bytes goes in pieces
  // of 24576, 24576 and 10848. chunkSize is public, and the lower bound keeps a small value from
  // making empty pieces, with which the loop would never end.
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
    AdaptChunkSize(static_cast<int64_t>(body.size()), started);
    // The body is done, the file only as far as this segment reaches.
    progress.Fire(currentPath_, MapFraction(1.0), int32_t{-1});
  }
  // The writes above only filled the request's memory; the transfer itself happens in this call.
  return Answered(request->GetResponse());
}

namespace {

// A multipart body whose file part is read while it is sent: the frame's
// bytes before the content, the content, the frame's bytes after it. Each
// piece the transport takes is reported.
class FramedBody final : public Network::BodySource {
 public:
  using Report = std::function<void(int64_t sent, int64_t total, size_t piece)>;

  // The sizes are taken from frame_, as the parameter has been moved from by then; frame_ must
  // therefore stay declared before contentEnd_ and size_. With 200 bytes before, 1000 of content
  // and 50 after, contentEnd_ is 1200 and size_ 1250.
  FramedBody(Network::RequestForm::FilePartFrame frame, Network::BodySource& content, Report report)
      : frame_(std::move(frame)),
        content_(content),
        contentEnd_(static_cast<int64_t>(frame_.before.size()) + content.size()),
        size_(contentEnd_ + static_cast<int64_t>(frame_.after.size())),
        report_(std::move(report)) {}

  int64_t size() const override { return size_; }

  // With those sizes and a max of 1024, the first call gives 200 bytes of frame and 824 of
  // content, the second 176 of content and the closing 50, and the third returns 0 as the end.
  size_t Read(void* into, size_t max) override {
    auto* out = static_cast<uint8_t*>(into);
    const auto before = static_cast<int64_t>(frame_.before.size());
    size_t filled = 0;
    // As much as the transport asks for, across the pieces: the form's
    // small pieces do not go out in packets of their own.
    while (filled < max && position_ < size_) {
      const size_t room = max - filled;
      size_t got = 0;
      if (position_ < before) {
        got = static_cast<size_t>(std::min<int64_t>(before - position_, static_cast<int64_t>(room)));
        std::memcpy(out + filled, frame_.before.data() + position_, got);
      } else if (position_ < contentEnd_) {
        const int64_t want = std::min<int64_t>(contentEnd_ - position_, static_cast<int64_t>(room));
        // The source may return less than asked; the loop then asks again for the rest.
        got = content_.Read(out + filled, static_cast<size_t>(want));
        // The content ended before the size it gave at the start. Without the exception position_
        // would stand still and the loop would never finish.
        if (got == 0) {
          throw Ostrel::KeptoraFileAccessWhileReadingException(
              L"The content ended after " + std::to_wstring(position_ - before) + L" of " +
              std::to_wstring(content_.size()) + L" bytes");
        }
      } else {
        got = static_cast<size_t>(std::min<int64_t>(size_ - position_, static_cast<int64_t>(room)));
        std::memcpy(out + filled, frame_.after.data() + (position_ - contentEnd_), got);
      }
      filled += got;
      position_ += static_cast<int64_t>(got);
    }
    // One report for each filled buffer, not for each piece in it; the count includes the frame's
    // bytes.
    if (filled > 0 && report_) report_(position_, size_, filled);
    return filled;
  }

  bool Rewind() override {
    // The position goes back only if the content does, so the two stay in step. Later reports then
    // start again from a low fraction.
    if (!content_.Rewind()) return false;
    position_ = 0;
    return true;
  }

 private:
  Network::RequestForm::FilePartFrame frame_;
  Network::BodySource& content_;
  int64_t contentEnd_;
  int64_t size_;
  int64_t position_ = 0;
  Report report_;
};

}  // namespace

std::wstring WebserviceRequestPoster::PostStream(const Network::RequestForm& form, const std::wstring& partName,
                                                 Network::BodySource& content, bool reportProgress) {
  if (cancelled_) return std::wstring();
  Network::RequestForm::FilePartFrame frame = form.FrameFilePart(partName);
  // Checked here as well as in Dump, so that the text is not put together for nothing.
  if (configuration_.dumpRequestsFlag) {
    Dump(std::string(frame.before.begin(), frame.before.end()) + "[" + std::to_string(content.size()) +
         " bytes of content]" + std::string(frame.after.begin(), frame.after.end()));
  }
  auto request = std::make_shared<Network::MacWebRequest>(target_);
  if (!Track(request)) return std::wstring();

  FramedBody::Report report;
  if (reportProgress) {
    report = [this](int64_t sent, int64_t total, size_t piece) {
      progress.Fire(currentPath_, MapFraction(static_cast<double>(sent) / static_cast<double>(total)),
                    static_cast<int32_t>(piece));
    };
  }
  FramedBody body(std::move(frame), content, std::move(report));
  // No SetContentLength: it makes room for a body to be written.
  request->SetBodySource(&body);
  const auto started = std::chrono::steady_clock::now();
  // If this raises, the chunk size stays as it was and no closing progress report is sent.
  std::wstring answer = request->GetResponse();
  if (reportProgress) {
    AdaptChunkSize(body.size(), started);
    progress.Fire(currentPath_, MapFraction(1.0), int32_t{-1});
  }
  return Answered(std::move(answer));
}

void WebserviceRequestPoster::Cancel() {
  cancelled_ = true;
  std::shared_ptr<Network::MacWebRequest> request;
  {
    std::lock_guard<std::mutex> hold(requestLock_);
    // The copied pointer keeps the request alive even if a new post replaces request_ meanwhile,
    // so Abort can run after the lock is released.
    request = request_;
  }
  if (request) request->Abort();
}

}  // namespace Model

}  // namespace KeptoraNative
