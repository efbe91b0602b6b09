#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The file form shared by the settings files: archive text as UTF-16LE
// without a byte-order mark, followed by one zero code unit.

// Reads the text up to the first zero code unit. Raises
// Ostrel::FileNotFoundException when the file cannot be opened, and
// OstrelException("Error loading configuration") when it cannot be read.
std::wstring ReadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem);

// Writes `text` to path + ".tmp" (owner-only, flushed to the disk), then,
// unless `textComplete` is false, renames it over `path` and makes the rename
// durable. Raises OstrelException("Error saving configuration") on any
// failure, and when `textComplete` is false (the old file is then left as
// it was, and the temporary file stays behind).
void WriteSettingsFile(const std::wstring& path, const std::wstring& text, bool textComplete,
                       Platform::FileSystem& fileSystem);

}  // namespace KeptoraNative
