#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/Configuration.h"
#include "foundation/EventSource.h"
#include "foundation/SignalEventNotification.h"
#include "network/WebForm.h"
#include "network/WebRequest.h"

namespace KeptoraNative {

namespace Network {

// The servers' addresses, from the settings and the domain substring the
// last login check gave.
std::wstring DomainSubstring();
void SetDomainSubstring(const std::wstring& substring);
std::wstring WebServiceUrl(const Configuration& configuration);
std::wstring SecureApplicationUrl(const Configuration& configuration);
std::wstring PlainApplicationUrl(const Configuration& configuration);
std::wstring LoginUrl(const Configuration& configuration);

}  // namespace Network

namespace Model {

// Posts requests to the servers and reads their answers. Posts run on the
// owner's thread; another thread may Cancel at any moment of a post (set
// the flag and abort the request in flight).
class WebserviceRequestPoster {
 public:
  // path, fraction of the whole file, bytes of this write (-1 at the end)
  using ProgressObserver = Ostrel::SignalEventNotification3<std::wstring, float, int32_t>;

  // `holder` (may be null: a fresh connection per request) must outlive the poster.
  WebserviceRequestPoster(const Configuration& configuration, Network::ConnectionTokenHolder* holder,
                          std::ostream& console);
  virtual ~WebserviceRequestPoster() = default;
  virtual void OnNetworkFailure() {}

  // The form as UTF-8 with its zero byte (or the frozen multipart bytes).
  std::wstring PostForm(const Network::RequestForm& form, bool reportProgress);
  std::wstring PostBytes(const std::vector<uint8_t>& body, bool reportProgress);
  // The form with `content` as its file part `partName`, as PostForm would
  // send it after AddFilePart, but with the content read while it is sent:
  // memory holds the form's text and the transport's buffer, whatever the
  // content's size. Progress is reported as the body goes out; the dump
  // shows the form's text without the content. A failure of `content`
  // (see LibcurlDownloadUrlPost::Cancel) ends the post with its exception.
  std::wstring PostStream(const Network::RequestForm& form, const std::wstring& partName,
                          Network::BodySource& content, bool reportProgress);

  // Stops: the post in flight ends (answering "" while its body is still
  // being written, raising the transport's abort once it is on the wire),
  // later posts answer "" at once.
  void Cancel();
  bool cancelled() const { return cancelled_; }

  void SetTarget(std::wstring url) { target_ = std::move(url); }
  const std::wstring& target() const { return target_; }
  void SetBinary(bool binary) { binary_ = binary; }
  void SetCurrentPath(std::wstring path) { currentPath_ = std::move(path); }
  // Where this body lies within the whole file: every progress fraction,
  // the closing one too, is of the whole file.
  void SetProgressContext(int64_t totalSize, int64_t segmentOffset, int64_t segmentLength);

  Ostrel::EventSource<ProgressObserver> progress;

  // The size of the pieces bodies are written in, adapted to the speed of
  // the last post (1024 to 102400 bytes). Process-wide.
  static std::atomic<int32_t> chunkSize;

 protected:
  const Configuration& configuration_;

 private:
  float MapFraction(double fraction) const;
  // Registers `request` as the one in flight, set up as every post's is;
  // false once cancelled.
  bool Track(const std::shared_ptr<Network::MacWebRequest>& request);
  void Dump(std::string_view body);
  std::wstring Answered(std::wstring answer);
  // The adaptive chunk size from this post's pace.
  static void AdaptChunkSize(int64_t bytes, std::chrono::steady_clock::time_point started);

  Network::ConnectionTokenHolder* holder_;
  std::ostream& console_;
  bool binary_ = false;
  std::wstring target_;
  int64_t totalSize_ = 1;
  int64_t segmentOffset_ = 0;
  int64_t segmentLength_ = 1;
  std::atomic<bool> cancelled_{false};
  std::wstring currentPath_;
  std::mutex requestLock_;
  std::shared_ptr<Network::MacWebRequest> request_;  // shared: Cancel may abort it from another thread
};

}  // namespace Model

}  // namespace KeptoraNative
