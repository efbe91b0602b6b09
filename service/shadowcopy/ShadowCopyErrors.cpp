/*
 * Builds the message text and the exception for a failed platform call.
 */
#include "service/shadowcopy/ShadowCopyErrors.h"

#include "foundation/TextConversion.h"

namespace KeptoraNative {

std::wstring SystemErrorText(const Platform::Status& status) {
  std::wstring text = Ostrel::Text::Utf8ToWide(status.message());
  // A status without a system error number, osError() being 0, gives its message alone.
  if (status.osError() != 0) text += L" (Error number " + std::to_wstring(status.osError()) + L")";
  return text;
}

CTarnCopyException CopyFailure(const Platform::Status& status, const std::wstring& path) {
  return CTarnCopyException(L"Copy of file failed with error " + SystemErrorText(status) + L" on file " + path);
}

}  // namespace KeptoraNative
