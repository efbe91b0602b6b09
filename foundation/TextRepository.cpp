/*
 * Looks up user-visible texts in a table filled once by the constructor, falls back to the key
 * itself, and then fills in the placeholders. Lookups only read the table, which is why they need
 * no lock.
 */
#include "foundation/TextRepository.h"

namespace KeptoraNative {

namespace {

const wchar_t kProductName[] = L"Online Backup";
const wchar_t kWebsiteBase[] = L"keptora";

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not expanded again. The searched text must not be empty, or the loop would never end.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

MacResourcesRepository::MacResourcesRepository()
    : texts_{
          // Texts the engine shows itself; its other keys are their own text.
          {L"FileIsUpToDate", L"The file is already backed up"},
          {L"NewBackupCycle", L"A new backup cycle has begun"},
          {L"WillTryLater", L"will try later"},
          {L"PermanentFailure", L"will not try again"},
      } {}

std::wstring MacResourcesRepository::GetText(const std::wstring& key) const {
  auto found = texts_.find(key);
  std::wstring text = found == texts_.end() ? key : found->second;
  ReplaceAll(text, L"%%PROGRAMNAME%%", kProductName);
  ReplaceAll(text, L"%%KEPTORA_WEBSITE_BASE%%", kWebsiteBase);
  return text;
}

ResourcesRepository& GetResourcesRepository() {
  static auto* repository = new MacResourcesRepository();  // never destroyed: texts are asked until exit
  return *repository;
}

std::wstring GetText(const std::wstring& key) { return GetResourcesRepository().GetText(key); }

}  // namespace KeptoraNative
