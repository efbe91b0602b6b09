#include "config/SettingsFile.h"

#include <vector>

#include "foundation/CFile.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

const wchar_t kLoadError[] = L"Error loading configuration";
const wchar_t kSaveError[] = L"Error saving configuration";

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::wstring ReadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem) {
  PloverFiles::CFile file(fileSystem);
  try {
    file.Open(path, PloverFiles::GenericRead, PloverFiles::FileShareRead | PloverFiles::FileShareWrite);
  } catch (const OstrelException&) {
    throw Ostrel::FileNotFoundException(L"File not found: " + path);
  }
  int64_t length = file.GetRemainingLength();
  if (length < 0) throw OstrelException(kLoadError);
  std::vector<char> bytes(static_cast<size_t>(length) + 2, '\0');
  if (length > 0 && file.Read(bytes.data(), length) != length) throw OstrelException(kLoadError);
  std::wstring text = Ostrel::Text::Utf16LEToWide(std::string_view(bytes.data(), bytes.size()));
  return text.substr(0, text.find(L'\0'));
}

void WriteSettingsFile(const std::wstring& path, const std::wstring& text, bool textComplete,
                       Platform::FileSystem& fileSystem) {
  std::wstring temporary = path + L".tmp";
  std::string bytes = Ostrel::Text::WideToUtf16LE(text);
  bytes.append(2, '\0');
  PloverFiles::CFile file(fileSystem);
  try {
    file.Create(temporary, PloverFiles::GenericWrite, 0);
    // The file holds the account and proxy passwords.
    if (!file.RestrictToOwner()) throw OstrelException(kSaveError);
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  } catch (const OstrelException&) {
    throw OstrelException(kSaveError);
  }
  // The data must be on the disk before the rename makes it the settings
  // file, or a power loss could leave an empty file in its place.
  bool synced = file.Sync();
  bool closed = file.Close();
  if (!textComplete || !synced || !closed) throw OstrelException(kSaveError);
  std::string native = Ostrel::Text::WideToUtf8(path);
  if (!fileSystem.RenameOver(Ostrel::Text::WideToUtf8(temporary), native).ok()) {
    throw OstrelException(kSaveError);
  }
  // Without this the rename itself could be lost; the old file would then
  // still be there, so a failure here is not reported.
  fileSystem.SyncDirectory(FolderOf(native));
}

}  // namespace KeptoraNative
