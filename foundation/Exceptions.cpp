/*
 * Builds the exceptions' wide and narrow texts and turns a transport status number into its report
 * name.
 */
#include "foundation/Exceptions.h"

#include "foundation/TextConversion.h"

namespace Ostrel {

// message_ is declared before narrow_, so it already holds the moved text when the conversion
// reads it.
OstrelException::OstrelException(std::wstring message)
    : message_(std::move(message)), narrow_(Text::WideToUtf8(message_)) {}

WebException::WebException(std::wstring message, int32_t status, std::wstring detail)
    : OstrelException(std::move(message)), status_(status), detail_(std::move(detail)) {}

std::wstring WebExceptionStatusName(int32_t status) {
  // Indexed by the WebExceptionStatus value, so the order must follow that enum.
  static const wchar_t* const kNames[] = {
      L"InactivityTimeout", L"RequestCancelled",       L"Undefined",            L"TrustFailure",
      L"SecureChannelFailure", L"SecureProxyAuthFailure", L"TotalTransferTimeout", L"StreamError",
  };
  if (status < 0 || status >= static_cast<int32_t>(std::size(kNames))) return L"Unknown";
  return kNames[status];
}

}  // namespace Ostrel
