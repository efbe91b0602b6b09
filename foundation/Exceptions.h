#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The engine's exception family. Every failure the engine reports as an
// exception derives from OstrelException, which carries a wide message text.
// They are caught at thread, command, request and start-up boundaries.

namespace Ostrel {

class OstrelException : public std::exception {
 public:
  explicit OstrelException(std::wstring message);

  const std::wstring& Message() const noexcept { return message_; }
  // The message as UTF-8, for std::exception users.
  const char* what() const noexcept override { return narrow_.c_str(); }

 private:
  std::wstring message_;
  std::string narrow_;
};

#define OSTREL_DECLARE_EXCEPTION(Name, Base)                         \
  class Name : public Base {                                         \
   public:                                                           \
    explicit Name(std::wstring message) : Base(std::move(message)) {} \
  }

OSTREL_DECLARE_EXCEPTION(FileNotFoundException, OstrelException);
OSTREL_DECLARE_EXCEPTION(DirectoryNotFoundException, OstrelException);
OSTREL_DECLARE_EXCEPTION(IOException, OstrelException);
OSTREL_DECLARE_EXCEPTION(SocketException, OstrelException);
OSTREL_DECLARE_EXCEPTION(UnauthorizedAccessException, OstrelException);
// An answer of the servers that breaks the protocol's rules.
OSTREL_DECLARE_EXCEPTION(KeptoraServerErrorException, OstrelException);
// An answer outside the protocol altogether.
OSTREL_DECLARE_EXCEPTION(KeptoraGenericException, OstrelException);
OSTREL_DECLARE_EXCEPTION(KeptoraFormatException, OstrelException);
OSTREL_DECLARE_EXCEPTION(KeptoraFileAccessWhileReadingException, OstrelException);

// Classification of a transport failure; the values are part of the engine's
// reports to the servers.
enum WebExceptionStatus : int32_t {
  InactivityTimeout = 0,
  RequestCancelled = 1,
  Undefined = 2,
  TrustFailure = 3,
  SecureChannelFailure = 4,
  SecureProxyAuthFailure = 5,
  TotalTransferTimeout = 6,
  StreamError = 7,
};

// The report name of a status; "Unknown" for a value outside the table.
std::wstring WebExceptionStatusName(int32_t status);

// A transport failure: the message, a status and a detail text (empty for
// failures of the transport itself).
class WebException : public OstrelException {
 public:
  WebException(std::wstring message, int32_t status, std::wstring detail = std::wstring());

  int32_t Status() const noexcept { return status_; }
  const std::wstring& Detail() const noexcept { return detail_; }

 private:
  int32_t status_;
  std::wstring detail_;
};

}  // namespace Ostrel

namespace KeptoraNative {

// No user-interface process is connected to the pipe.
OSTREL_DECLARE_EXCEPTION(PipeExceptionNoProcessConnected, Ostrel::OstrelException);

namespace Crawler {
// Unwinds a crawl pass that was asked to stop.
OSTREL_DECLARE_EXCEPTION(AbortCrawlException, Ostrel::OstrelException);
}  // namespace Crawler

}  // namespace KeptoraNative

#undef OSTREL_DECLARE_EXCEPTION

using Ostrel::OstrelException;
