/*
 * Creates a libcurl handle on first demand and frees it with its owner, running libcurl's global
 * setup once, before the first handle.
 */
#include "network/PersistentConnectionToken.h"

#include <curl/curl.h>

#include <mutex>

namespace KeptoraNative::Network {

void InitializeHttpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

PersistentConnectionTokenCurl::~PersistentConnectionTokenCurl() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

CURL* PersistentConnectionTokenCurl::Handle() {
  if (handle_ == nullptr) {
    InitializeHttpLibrary();
    // A refusal leaves the member null, so the next call tries again.
    handle_ = curl_easy_init();
  }
  return handle_;
}

}  // namespace KeptoraNative::Network
