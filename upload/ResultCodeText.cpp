#include "upload/ResultCodeText.h"

#include <array>

#include "foundation/ResultTypes.h"
#include "foundation/TextRepository.h"

namespace KeptoraNative::Model {

namespace {

constexpr size_t kCodeCount = ServerMaintenance + 1;

// The resource key of each code: its enumerator's name.
const std::array<std::wstring, kCodeCount>& Keys() {
  static const std::array<std::wstring, kCodeCount> keys{
      L"Transferring",
      L"AlreadyInStowvault",
      L"Uploaded",
      L"Suspended",
      L"Prefetched_DONOTTRANSLATE_",
      L"ServerErrorMessage",
      L"TransferError",
      L"FileNotFound",
      L"UnableToAccessFile",
      L"ServerInternalError",
      L"Skipped",
      L"UnknownError",
      L"NetworkDown",
      L"ProblemWithUserAccount",
      L"ProxyAuthenticationError",
      L"ServerMaintenance",
  };
  return keys;
}

}  // namespace

std::wstring ResultCodeText(int32_t code, int32_t level) {
  // An unknown code is reported as the failure it most likely is, suffix
  // included, rather than as a success without one.
  if (code < 0 || code >= static_cast<int32_t>(kCodeCount)) code = UnknownError;
  const std::wstring& key = Keys()[static_cast<size_t>(code)];
  // The prefetcher's code is an internal marker that has no translation.
  std::wstring text = code == Prefetched_DONOTTRANSLATE_ ? key : GetText(key);
  if (!IsFailure(code)) return text;
  if (level == ErrorLevelPermanent) return text + L", " + GetText(L"PermanentFailure");
  if (code != FileNotFound) text += L", " + GetText(L"WillTryLater");
  return text;
}

}  // namespace KeptoraNative::Model
