#pragma once

#include <memory>

typedef void CURL;

namespace KeptoraNative::Network {

// A kept-open connection to the servers. Whoever owns the holder decides
// how long the connection lives; a holder is used by one thread at a time.
class PersistentConnectionToken {
 public:
  virtual ~PersistentConnectionToken() = default;
  virtual void KeepAlive() {}
};

// One libcurl handle, made by the first transfer that needs it; the handle
// keeps its connection open between transfers.
class PersistentConnectionTokenCurl final : public PersistentConnectionToken {
 public:
  PersistentConnectionTokenCurl() = default;
  ~PersistentConnectionTokenCurl() override;
  PersistentConnectionTokenCurl(const PersistentConnectionTokenCurl&) = delete;
  PersistentConnectionTokenCurl& operator=(const PersistentConnectionTokenCurl&) = delete;

  // The handle, made on first use; null when libcurl refuses.
  CURL* Handle();

 private:
  CURL* handle_ = nullptr;
};

using ConnectionTokenHolder = std::shared_ptr<PersistentConnectionToken>;

// libcurl's process-wide initialisation; call before any thread transfers.
void InitializeHttpLibrary();

}  // namespace KeptoraNative::Network
