#include "network/WebRequest.h"

#include <algorithm>
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative::Network {

void MacWebRequest::SetContentLength(int64_t length) {
  body_.assign(static_cast<size_t>(std::max<int64_t>(length, 0)), 0);
  position_ = 0;
}

void MacWebRequest::Write(const void* bytes, int64_t length) {
  if (length <= 0) return;
  size_t count = static_cast<size_t>(length);
  // A body written past its announced length grows rather than overruns.
  if (position_ + count > body_.size()) body_.resize(position_ + count);
  std::memcpy(body_.data() + position_, bytes, count);
  position_ += count;
}

std::wstring MacWebRequest::GetResponse() {
  if (body_.empty()) return std::wstring();
  transfer_.SetConnectionToken(holder_);
  transfer_.SetBodyBytes(body_);
  transfer_.SetContentType(contentType_);
  transfer_.Perform(url_);
  std::vector<uint8_t> bytes = transfer_.GetResponseBytes();
  if (bytes.empty()) return std::wstring();
  // The answer is text up to its first zero byte.
  auto end = std::find(bytes.begin(), bytes.end(), 0);
  return Ostrel::Text::Utf8ToWide(std::string(bytes.begin(), end));
}

void MacWebClient::Download(const std::wstring& url) {
  LibcurlDownloadUrlPost transfer;
  transfer.SetPost(false);
  transfer.SetTimeoutMs(10000);
  try {
    transfer.Perform(url);
  } catch (const Ostrel::WebException&) {
    throw OstrelException(L"Error downloading");
  }
}

}  // namespace KeptoraNative::Network
