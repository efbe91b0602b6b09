#include "app/SingleInstance.h"

#include <cstdint>
#include <cwctype>

#include "foundation/CFile.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

int64_t ReadPidFile(const std::wstring& path, Platform::FileSystem& fileSystem) {
  std::string content;
  try {
    PloverFiles::CFile file(fileSystem);
    file.Open(path, PloverFiles::GenericRead, PloverFiles::FileShareRead);
    char buffer[64];
    int64_t read = file.Read(buffer, sizeof buffer);
    content.assign(buffer, static_cast<size_t>(read));
  } catch (const OstrelException&) {
    return -1;
  }
  // A formatted read of one long integer: leading white space, a sign, digits.
  size_t i = 0;
  while (i < content.size() && std::iswspace(static_cast<wint_t>(content[i]))) ++i;
  bool negative = false;
  if (i < content.size() && (content[i] == '-' || content[i] == '+')) negative = content[i++] == '-';
  if (i >= content.size() || content[i] < '0' || content[i] > '9') return -1;
  int64_t value = 0;
  for (; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (content[i] - '0');
  }
  return negative ? -value : value;
}

bool WritePidFile(const std::wstring& path, int64_t pid, Platform::FileSystem& fileSystem) {
  std::string text = std::to_string(pid) + "\n";
  try {
    PloverFiles::CFile file(fileSystem);
    file.Create(path, PloverFiles::GenericWrite, PloverFiles::FileShareRead);
    file.Write(text.data(), static_cast<int64_t>(text.size()));
    return file.Close();
  } catch (const OstrelException&) {
    return false;
  }
}

bool CheckSingleInstance(const std::wstring& pidPath, const Platform::SystemEnvironment& environment,
                         Platform::FileSystem& fileSystem, std::ostream& out) {
  const int64_t self = environment.ProcessId();
  int64_t pid = ReadPidFile(pidPath, fileSystem);
  if (pid != -1 && environment.IsProcessAlive(pid)) {
    // A live process: fine only when it is this one (an earlier process
    // with the same id left the file behind).
    if (ReadPidFile(pidPath, fileSystem) == self) return true;
    out << "Another instance is already running, closing...\n";
    return false;
  }
  if (!WritePidFile(pidPath, self, fileSystem)) {
    out << "Error writing to pid file in" << Ostrel::Text::WideToUtf8(pidPath) << "\n";
    out << "Another instance is already running, closing...\n";
    return false;
  }
  return true;
}

}  // namespace KeptoraNative
