#include "network/WebRequest.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Network {

void MacWebRequest::SetContentLength(int64_t length) {
  // Room for the whole body at once; the bytes themselves arrive by Write,
  // so they are not zero-filled first.
  body_.clear();
  announced_ = static_cast<size_t>(std::max<int64_t>(length, 0));
  body_.reserve(announced_);
  position_ = 0;
}

void MacWebRequest::Write(const void* bytes, int64_t length) {
  if (length <= 0) return;
  size_t count = static_cast<size_t>(length);
  const auto* in = static_cast<const uint8_t*>(bytes);
  // Written in order, as posts are, the bytes are appended; a body written
  // past its announced length grows rather than overruns.
  if (position_ == body_.size()) {
    body_.insert(body_.end(), in, in + count);
  } else {
    if (position_ + count > body_.size()) body_.resize(position_ + count);
    std::memcpy(body_.data() + position_, in, count);
  }
  position_ += count;
}

std::wstring MacWebRequest::GetResponse() {
  if (source_ != nullptr) {
    if (source_->size() <= 0) return std::wstring();  // as for nothing written
    transfer_.SetBodySource(std::exchange(source_, nullptr));
  } else {
    // The announced length counts; bytes never written are zeros.
    if (body_.size() < announced_) body_.resize(announced_);
    // The body moves to the transfer; the request is answered once.
    if (body_.empty()) return std::wstring();
    transfer_.SetBodyBytes(std::move(body_));
    body_.clear();
  }
  transfer_.SetConnectionToken(holder_);
  transfer_.SetContentType(contentType_);
  transfer_.Perform(url_);
  std::vector<uint8_t> bytes = transfer_.GetResponseBytes();
  if (bytes.empty()) return std::wstring();
  // The answer is text up to its first zero byte.
  auto end = std::find(bytes.begin(), bytes.end(), 0);
  return Ostrel::Text::Utf8ToWide(std::string(bytes.begin(), end));
}

void MacWebClient::Download(const std::wstring& url) {
  transfer_.SetPost(false);
  transfer_.SetTimeoutMs(10000);
  try {
    transfer_.Perform(url);
  } catch (const Ostrel::WebException&) {
    throw OstrelException(L"Error downloading");
  }
  // An aborted client performs nothing, which is no download either.
  if (transfer_.cancelled()) throw OstrelException(L"Error downloading");
}

}  // namespace KeptoraNative::Network
