#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/BackupCycle.h"
#include "platform/FileSystem.h"

namespace KeptoraNative::Model {

class BackupHistory;

// The history file in the data folder.
inline constexpr wchar_t kHistoryFileName[] = L"backupResultsLogNative.dat";

// A history file is read whole; one larger than this is damaged.
inline constexpr int64_t kLargestHistoryFileBytes = 256 * 1024 * 1024;

// The archive text of `cycles` (newest first): one element
// "BackupLogSerialize", a pointer to the list of pointers to the cycles,
// ending with that element's closing tag and a line break (the archive's
// own closing line is not written). Raises OstrelException when the cycles
// cannot be turned into text.
std::wstring HistoryArchiveText(const std::vector<std::shared_ptr<BackupCycle>>& cycles);

// The cycles of history archive text, in their order. The text may lack
// the archive's closing line. Raises OstrelException with the reason when
// the text is damaged or names a cycle twice or none at all.
std::vector<std::shared_ptr<BackupCycle>> CyclesFromArchiveText(const std::wstring& text);

// One cycle as the user interface is sent it: archive text with the root
// "ABackupCycle", in the same form. Raises OstrelException when the cycle
// cannot be turned into text.
std::wstring CycleArchiveText(const BackupCycle& cycle);

// The cycle of such text. Raises OstrelException with the reason when the
// text is damaged.
BackupCycleRecord CycleFromArchiveText(const std::wstring& text);

// Writes the history to `path` as UTF-16LE without a byte-order mark or
// terminator, replacing the old file only once the new one is on the disk.
// Raises OstrelException("Error serializing backupLog\n" + reason) on any
// failure; the old file is then left as it was.
void SaveHistoryFile(BackupHistory& history, const std::wstring& path, Platform::FileSystem& fileSystem);

// Replaces the history by the cycles of the file at `path` when it holds at
// least one. Raises OstrelException with the reason when the file is missing,
// unreadable or damaged; the history is then left as it was.
void LoadHistoryFile(BackupHistory& history, const std::wstring& path, Platform::FileSystem& fileSystem);

}  // namespace KeptoraNative::Model
