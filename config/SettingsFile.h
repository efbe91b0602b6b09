#pragma once

#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace KeptoraNative {

// The file form shared by the settings files: archive text as UTF-16LE
// without a byte-order mark, followed by one zero code unit.

// The largest settings file that is read; anything bigger is damaged.
inline constexpr int64_t kLargestSettingsFileBytes = 64 * 1024 * 1024;

// Reads the text up to the first zero code unit. Raises
// Ostrel::FileNotFoundException when the file does not exist, and
// OstrelException("Error loading configuration" + "\n" + path + ": " +
// reason) when it cannot be opened or read, or has more than `largestBytes`.
std::wstring ReadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem,
                              int64_t largestBytes = kLargestSettingsFileBytes);

// Writes `text` to path + ".tmp" (a new owner-only file, flushed to the
// disk), then, unless `textComplete` is false, renames it over `path` and
// makes the rename durable; then writes the same text as the last good copy
// (LastGoodCopyPath) the same way. Raises OstrelException("Error saving
// configuration" + "\n" + path + ": " + reason) on any failure of the main
// file, and when `textComplete` is false (the old file is then left as it
// was, and the temporary file stays behind).
void WriteSettingsFile(const std::wstring& path, const std::wstring& text, bool textComplete,
                       Platform::FileSystem& fileSystem);

// The copy of a settings file written beside it at every successful save.
std::wstring LastGoodCopyPath(const std::wstring& path);

// Reads a settings file and hands its text to `parse`, which fills the
// caller's object or raises OstrelException with the reason. Raises
// Ostrel::FileNotFoundException when the file does not exist, and
// OstrelException("Error loading configuration" + "\n" + path + ": " +
// reason) for any other failure. Nothing is moved or recovered.
void LoadSettingsFile(const std::wstring& path, Platform::FileSystem& fileSystem,
                      const std::function<void(const std::wstring& text)>& parse);

// Loads a settings file through `parse`, which fills the caller's object
// from the archive text or raises OstrelException with the reason as its
// message. A temporary file left by an interrupted save is removed first.
//
// When the file exists but cannot be read or parsed, the damaged file is
// renamed aside (path + ".damaged-" + a UTC time stamp) so that the next
// save cannot overwrite it, and the last good copy is parsed instead. The
// return value reports what happened ("" for a clean load). Raises
// Ostrel::FileNotFoundException when the file does not exist, and
// OstrelException("Error loading configuration\n" + what failed) when
// neither the file nor its last good copy could be loaded.
std::wstring LoadSettingsFileRecovering(const std::wstring& path, Platform::FileSystem& fileSystem,
                                        const std::function<void(const std::wstring& text)>& parse);

}  // namespace KeptoraNative
