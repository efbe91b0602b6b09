#include "config/SettingsFile.h"

#include <cstdio>
#include <vector>

#include "foundation/CFile.h"
#include "foundation/DateTime.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

using Ostrel::Text::Utf8ToWide;
using Ostrel::Text::WideToUtf8;

const wchar_t kLoadError[] = L"Error loading configuration";
const wchar_t kSaveError[] = L"Error saving configuration";

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The specified error text, then on its own line the file and the reason.
OstrelException Failure(const wchar_t* text, const std::wstring& path, const std::string& reason) {
  return OstrelException(std::wstring(text) + L"\n" + path + L": " + Utf8ToWide(reason));
}

// Writes `bytes` to a new temporary file beside `path`, then renames it
// over `path`. Returns "" or the reason of the failure.
std::string WriteDurably(const std::string& path, const std::string& bytes, bool textComplete,
                         Platform::FileSystem& fileSystem) {
  const std::string temporary = path + ".tmp";
  // A temporary file (or a link planted in its place) left from before is
  // removed, so that the file written is always a new one of ours.
  fileSystem.Delete(temporary);
  std::unique_ptr<Platform::File> file;
  Platform::Status status = fileSystem.CreateNew(temporary, Platform::Access::Write, &file);
  if (!status.ok()) return status.message();
  size_t written = 0;
  status = file->Write(bytes.data(), bytes.size(), &written);
  // The data must be on the disk before the rename makes it the settings
  // file, or a power loss could leave an empty file in its place.
  if (status.ok()) status = file->Sync();
  Platform::Status closed = file->Close();
  if (status.ok()) status = closed;
  if (!status.ok()) return status.message();
  if (!textComplete) return "the settings could not be turned into text; the old file is kept";
  status = fileSystem.RenameOver(temporary, path);
  if (!status.ok()) return status.message();
  // Without this the rename itself could be lost; the old file would then
  // still be there, so a failure here is not reported.
  fileSystem.SyncDirectory(FolderOf(path));
  return std::string();
}

std::string AsideName(const std::string& path) {
  const Utility::CivilTime now = Utility::DateTime::Now().ToCivilUtc();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04lld%02d%02dT%02d%02d%02dZ", static_cast<long long>(now.year), now.month,
                now.day, now.hour, now.minute, now.second);
  return path + ".damaged-" + stamp;
}

// Reads and parses one file; "" when it loaded, else why not. A missing
// file raises FileNotFoundException.
std::wstring TryLoad(const std::wstring& path, Platform::FileSystem& fileSystem,
                     const std::function<void(const std::wstring&)>& parse) {
  try {
    parse(ReadSettingsFile(path, fileSystem));
    return std::wstring();
  } catch (const Ostrel::FileNotFoundException&) {
    throw;
  } catch (const OstrelException& e) {
    // ReadSettingsFile's own failures already name the file.
    const std::wstring& message = e.Message();
    const std::wstring prefix = std::wstring(kLoadError) + L"\n";
    if (message.starts_with(prefix)) return message.substr(prefix.size());
    return path + L": " + message;
  }
}

}  // namespace

std::wstring LastGoodCopyPath(const std::wstring& path) { return path + L".lastgood"; }

void LoadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem,
                      const std::function<void(const std::wstring& text)>& parse) {
  const std::wstring problem = TryLoad(path, fileSystem, parse);
  if (!problem.empty()) throw OstrelException(std::wstring(kLoadError) + L"\n" + problem);
}

std::wstring ReadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem, int64_t largestBytes) {
  const std::string native = WideToUtf8(path);
  std::unique_ptr<Platform::File> file;
  Platform::Status status = fileSystem.OpenExisting(native, Platform::Access::Read, &file);
  if (status.kind() == Platform::ErrorKind::NotFound) throw Ostrel::FileNotFoundException(L"File not found: " + path);
  if (!status.ok()) throw Failure(kLoadError, path, status.message());
  Platform::FileInfo info;
  status = file->GetInfo(&info);
  if (!status.ok()) throw Failure(kLoadError, path, status.message());
  // A settings file is small; a huge one is damaged, and reading it whole
  // would take the memory of the machine.
  if (info.size > largestBytes) {
    throw Failure(kLoadError, path, "the file has " + std::to_string(info.size) + " bytes, more than it can have");
  }
  std::vector<char> bytes(static_cast<size_t>(info.size) + 2, '\0');
  size_t read = 0;
  status = file->Read(bytes.data(), static_cast<size_t>(info.size), &read);
  if (!status.ok()) throw Failure(kLoadError, path, status.message());
  if (read != static_cast<size_t>(info.size)) throw Failure(kLoadError, path, "the file changed while it was read");
  std::wstring text = Ostrel::Text::Utf16LEToWide(std::string_view(bytes.data(), read + 2));
  return text.substr(0, text.find(L'\0'));
}

void WriteSettingsFile(const std::wstring& path, const std::wstring& text, bool textComplete,
                       Platform::FileSystem& fileSystem) {
  std::string bytes = Ostrel::Text::WideToUtf16LE(text);
  bytes.append(2, '\0');
  const std::string native = WideToUtf8(path);
  std::string failure = WriteDurably(native, bytes, textComplete, fileSystem);
  if (!failure.empty()) throw Failure(kSaveError, path, failure);
  // The copy is what a damaged main file is recovered from; the main file
  // is saved already, so a failed copy loses nothing now.
  WriteDurably(WideToUtf8(LastGoodCopyPath(path)), bytes, true, fileSystem);
}

std::wstring LoadSettingsFileRecovering(const std::wstring& path, Platform::FileSystem& fileSystem,
                                        const std::function<void(const std::wstring& text)>& parse) {
  const std::string native = WideToUtf8(path);
  fileSystem.Delete(native + ".tmp");
  const std::wstring problem = TryLoad(path, fileSystem, parse);
  if (problem.empty()) return problem;

  std::wstring report = L"Error reading configuration file\n" + problem;
  const std::string aside = AsideName(native);
  Platform::Status moved = fileSystem.RenameOver(native, aside);
  if (moved.ok()) {
    report += L"\nThe damaged file is kept as " + Utf8ToWide(aside);
  } else {
    report += L"\nThe damaged file could not be kept aside: " + Utf8ToWide(moved.message());
  }
  const std::wstring copy = LastGoodCopyPath(path);
  std::wstring copyProblem;
  try {
    copyProblem = TryLoad(copy, fileSystem, parse);
  } catch (const Ostrel::FileNotFoundException&) {
    copyProblem = copy + L": there is no last good copy";
  }
  if (copyProblem.empty()) return report + L"\nLoaded the last good copy " + copy;
  throw OstrelException(std::wstring(kLoadError) + L"\n" + report.substr(report.find(L'\n') + 1) + L"\n" +
                        copyProblem);
}

}  // namespace KeptoraNative
