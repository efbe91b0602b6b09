/*
 * Turns the engine's own settings into "Key = value" lines and back, and reads and replaces the
 * file that holds them. Load checks the size, reads the text and hands it to Parse, whose errors
 * carry a line number and get the path put in front. Load returns a new object and leaves the
 * process-wide instance alone, so the caller must assign the result for it to take effect.
 */
#include "config/EngineSettings.h"

#include <memory>
#include <vector>

#include "config/StartupOptions.h"
#include "foundation/DurableReplace.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace KeptoraNative {

namespace {

// The carriage return is stripped too because Parse splits at "\n" alone; lines ending in "\r\n"
// then read the same.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

[[noreturn]] void Fail(const std::string& reason) { throw OstrelException(Ostrel::Text::Utf8ToWide(reason)); }

[[noreturn]] void FailAt(const std::string& path, const std::string& reason) { Fail(path + ": " + reason); }

int32_t Workers(const std::string& value, size_t line) {
  int32_t number = 0;
  // Two characters at most keep the number at 99 or below, so the sum cannot overflow. "12" goes
  // 0, 1, 12; "08" reads as 8; a sign or an inner blank is refused.
  bool digits = !value.empty() && value.size() <= 2;
  for (const char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) number = number * 10 + (c - '0');
  }
  if (!digits || number < 1 || number > kMostUploadWorkers) {
    Fail("line " + std::to_string(line) + ": " + EngineSettings::kUploadWorkersKey + " takes a whole number from 1 to " +
         std::to_string(kMostUploadWorkers) + ", not \"" + value + "\"");
  }
  return number;
}

}  // namespace

std::string EngineSettings::Text() const {
  std::string text = "# The engine's own settings; keptoractl config changes them.\n";
  // An unset value is left out rather than written as 1, so that it is still unset after the file
  // is read back. The range is not checked here, only in Parse.
  if (uploadWorkers) text += std::string(kUploadWorkersKey) + " = " + std::to_string(*uploadWorkers) + "\n";
  return text;
}

EngineSettings EngineSettings::Parse(const std::string& text) {
  EngineSettings settings;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    // Without a final newline `end` is the text's size, so this steps past it and ends the loop.
    start = end + 1;
    ++number;
    // Skipped lines are already counted, which keeps the reported numbers true to the file. "#"
    // opens a comment only at the start of a line: "UploadWorkers = 4 # x" has the value "4 # x"
    // and is refused.
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) Fail("line " + std::to_string(number) + " is no \"Key = value\"");
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (key == kUploadWorkersKey) {
      // A repeated key is no error; the last one wins.
      settings.uploadWorkers = Workers(value, number);
    } else {
      Fail("line " + std::to_string(number) + ": no setting \"" + key + "\"");
    }
  }
  return settings;
}

std::optional<EngineSettings> EngineSettings::Load(const std::string& path, Platform::FileSystem& files) {
  std::unique_ptr<Platform::File> file;
  Platform::Status status = files.OpenExisting(path, Platform::Access::Read, &file);
  // Only a missing file means "no settings"; other failures are raised, so an unreadable file is
  // not mistaken for defaults.
  if (status.kind() == Platform::ErrorKind::NotFound) return std::nullopt;
  if (!status.ok()) FailAt(path, status.message());
  Platform::FileInfo info;
  status = file->GetInfo(&info);
  if (!status.ok()) FailAt(path, status.message());
  // Checked before the buffer is allocated, as the size decides how much memory is taken.
  if (info.size > kLargestFileBytes) {
    FailAt(path, "the file has " + std::to_string(info.size) + " bytes, more than it can have");
  }
  std::string text(static_cast<size_t>(info.size), '\0');
  size_t read = 0;
  status = file->Read(text.data(), text.size(), &read);
  if (!status.ok()) FailAt(path, status.message());
  // Drops the zero bytes left at the end if fewer bytes were read than the size promised.
  text.resize(read);
  try {
    return Parse(text);
  } catch (const OstrelException& e) {
    FailAt(path, Ostrel::Text::WideToUtf8(e.Message()));
  }
}

void EngineSettings::Save(const std::string& path, Platform::FileSystem& files) const {
  const std::string text = Text();
  const Platform::Status status =
      ReplaceFileDurably(files, path, kUnfinishedSavePrefix, [&text](Platform::File& file) {
        size_t written = 0;
        Platform::Status wrote = file.Write(text.data(), text.size(), &written);
        // A short write can come with an ok status; it is turned into an error so that a cut-off
        // text does not count as saved.
        if (wrote.ok() && written != text.size()) {
          return Platform::Status(Platform::ErrorKind::IoError, 0, "the file was written short");
        }
        return wrote;
      });
  if (!status.ok()) FailAt(path, status.message());
}

EngineSettings& GetEngineSettings() {
  static auto* settings = new EngineSettings();  // read by the engine until exit
  return *settings;
}

}  // namespace KeptoraNative
